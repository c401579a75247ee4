# lumavox_wine_scripts(<folder> <prefix> [<compositor>])
# Writes wine_run.sh and wine_env.sh into <folder> for a Wine prefix of its
# own at <prefix> (with its own Xvfb display); a compositor, when named, is
# started with the display so that translucent windows draw.
function(lumavox_wine_scripts folder prefix)
  set(LUMAVOX_WINE_DIR "${prefix}")
  set(LUMAVOX_WINE_RUN "${folder}/wine_run.sh")
  set(LUMAVOX_WINE_COMPOSITOR "${ARGV2}")
  foreach(script wine_run.sh wine_env.sh)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${script}.in ${folder}/${script}
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE @ONLY)
  endforeach()
endfunction()
