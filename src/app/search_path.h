#pragma once
// Library-search hardening, first thing at start-up: libraries come from the
// system folder only, never from the current folder or a planted copy beside
// the installer (usually a Downloads folder).

// Cannot fail visibly; what the system does not offer is skipped.
void HardenLibrarySearch();

// The libraries this program loads late (delay-loaded imports). Where the
// system lacks SetDefaultDllDirectories they are loaded here by full path,
// so that the late loads find them already in memory.
extern const wchar_t* const kDelayLoadedLibraries[];
