// The release's checks of the shipped installer, made by Windows itself
// (under Wine) and by the installer's own code:
//
//   release_check resources INSTALLER.exe
//       the manifest asks for administrator rights and carries the product's
//       version, the version resource names the product and its version,
//       and the skin archive and window icon are there;
//   release_check trust-root ROOT.der
//       adds a root certificate to the machine's root store of this prefix
//       (a private certificate authority's, or the test publisher's);
//   release_check publisher INSTALLER.exe
//       the publisher check the installer gives every program it starts,
//       with the publisher this build pins: accepted or refused, with the
//       signer, its thumbprint and the file's SHA-256 as the check read it.
//
// Exit code 0: accepted, 1: refused (the reason on standard output), 2: bad
// arguments or unreadable input.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/install_config.h"
#include "trust/authenticode.h"
#include "trust/publisher_check.h"
#include "utils/handle.h"
#include "utils/product_identity.h"
#include "utils/text.h"

namespace {

void Print(const std::wstring& text) { std::printf("%s\n", Utils::WideToNarrow(text, 65001).c_str()); }

std::string ResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  HRSRC found = ::FindResourceW(module, name, type);
  HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return {};
  return std::string(static_cast<const char*>(data), ::SizeofResource(module, found));
}

std::wstring VersionString(const std::vector<char>& block, const wchar_t* field) {
  const std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + field;
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
  return value;
}

int CheckResources(const std::wstring& path) {
  std::vector<std::wstring> problems;
  Utils::UniqueModule module(
      ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) {
    std::printf("resources: cannot load %s as an image (%lu)\n", Utils::WideToNarrow(path, 65001).c_str(),
                ::GetLastError());
    return 2;
  }

  const std::string manifest = ResourceBytes(module.get(), RT_MANIFEST, MAKEINTRESOURCEW(1));
  const std::string version = LUMAVOX_VERSION_TEXT;
  if (manifest.empty()) {
    problems.push_back(L"no manifest (RT_MANIFEST 1)");
  } else {
    // Without it the installer would start unelevated and fail at its first write.
    if (manifest.find("level=\"requireAdministrator\"") == std::string::npos)
      problems.push_back(L"the manifest does not ask for administrator rights");
    if (manifest.find("version=\"" + version + ".0\"") == std::string::npos)
      problems.push_back(L"the manifest's assembly version is not " + Utils::NarrowToWide(version, 65001) + L".0");
  }

  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  std::vector<char> block(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLength = 0;
  if (size == 0 || !::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) || !fixed) {
    problems.push_back(L"no version resource");
  } else {
    const DWORD ms = MAKELONG(LUMAVOX_VERSION_MINOR, LUMAVOX_VERSION_MAJOR), ls = MAKELONG(0, LUMAVOX_VERSION_PATCH);
    if (fixed->dwFileVersionMS != ms || fixed->dwFileVersionLS != ls || fixed->dwProductVersionMS != ms ||
        fixed->dwProductVersionLS != ls)
      problems.push_back(L"the version resource's numbers are not " + Utils::NarrowToWide(version, 65001) + L".0");
    const std::wstring wide = Utils::NarrowToWide(version, 65001);
    const struct {
      const wchar_t* field;
      std::wstring expected;
    } fields[] = {{L"ProductName", L"Lumavox"},
                  {L"CompanyName", Utils::NarrowToWide(LUMAVOX_VENDOR, 65001)},
                  {L"FileVersion", wide},
                  {L"ProductVersion", wide}};
    for (const auto& f : fields) {
      const std::wstring got = VersionString(block, f.field);
      if (got != f.expected) problems.push_back(std::wstring(L"version resource ") + f.field + L" is \"" + got + L"\"");
    }
  }

  // Without them the installer cannot show a single window.
  const std::string skins = ResourceBytes(module.get(), L"SKINPACK", MAKEINTRESOURCEW(147));
  if (skins.compare(0, 6, "7z\xBC\xAF\x27\x1C") != 0) problems.push_back(L"no skin archive (SKINPACK 147)");
  if (ResourceBytes(module.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(145)).empty())
    problems.push_back(L"no window icon (icon group 145)");

  for (const std::wstring& p : problems) Print(L"resources: " + p);
  if (!problems.empty()) return 1;
  std::printf(
      "resources: manifest asks for administrator rights, version %s.0; version resource Lumavox %s (%s); "
      "skin archive %zu bytes\n",
      version.c_str(), version.c_str(), LUMAVOX_VENDOR, skins.size());
  return 0;
}

int TrustRoot(const std::wstring& path) {
  Utils::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  std::string der(64 * 1024, '\0');
  DWORD got = 0;
  if (!file || !::ReadFile(file.get(), &der[0], static_cast<DWORD>(der.size()), &got, nullptr) || got == 0) {
    std::printf("trust-root: cannot read the certificate (%lu)\n", ::GetLastError());
    return 2;
  }
  der.resize(got);
  // The registry store of the machine alone: the publisher check builds its
  // chains in the machine's context, where a root of the user's does not count.
  Utils::UniqueResource<Utils::CertStoreTraits> store(
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (!store ||
      !::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          got, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::printf("trust-root: the machine's root store refused the certificate (0x%08lX)\n", ::GetLastError());
    return 1;
  }
  // Closing writes it where the next process reads it.
  if (!store.close()) {
    std::printf("trust-root: the machine's root store was not written (0x%08lX)\n", ::GetLastError());
    return 1;
  }
  std::printf("trust-root: added\n");
  return 0;
}

int CheckPublisher(const std::wstring& path) {
  // The policy exactly as the installer of this build makes it at start-up.
  const Utils::PublisherPolicy policy = CInstallConfig(CInstallConfig::Environment::Current()).Publisher();
  if (policy.thumbprints.empty()) {
    // Such a check accepts any signature, and the installer any program.
    std::printf("publisher: refused: this build pins no publisher thumbprint\n");
    return 1;
  }
  std::string pinned;
  for (const std::string& print : policy.thumbprints) pinned += (pinned.empty() ? "" : ",") + print;
  Print(L"publisher: pinned " + Utils::NarrowToWide(pinned, 65001) +
        (policy.subjectName.empty() ? L"" : L" named \"" + policy.subjectName + L"\""));

  Utils::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) {
    std::printf("publisher: cannot open %s (%lu)\n", Utils::WideToNarrow(path, 65001).c_str(), ::GetLastError());
    return 2;
  }
  const Utils::ProgramCheck check = Utils::CheckProgram(file.get(), path, Utils::DigestKind::kSha256, policy);
  std::printf("publisher: file sha256 %s\n", check.digest.c_str());
  Print(L"publisher: signer \"" + check.signature.signerName + L"\" " +
        Utils::NarrowToWide(check.signature.thumbprint, 65001));
  Print(std::wstring(check.signature.Trusted() ? L"publisher: accepted: " : L"publisher: refused: ") +
        check.signature.Describe());
  return check.signature.Trusted() && !check.digest.empty() ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc == 3 ? argv[1] : L"";
  if (mode == L"resources") return CheckResources(argv[2]);
  if (mode == L"trust-root") return TrustRoot(argv[2]);
  if (mode == L"publisher") return CheckPublisher(argv[2]);
  std::fprintf(stderr,
               "usage: release_check resources|publisher INSTALLER.exe\n"
               "       release_check trust-root ROOT.der\n");
  return 2;
}
