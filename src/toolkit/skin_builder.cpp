/*
 * Turns XML skin text into a control tree. Create reads the markup from the skin archive or a
 * loose file, then CreateFromText parses it with pugixml and checks that the root element is
 * Window. CTreeBuilder then walks the Window element in a fixed order: fonts, images and defaults
 * go to the paint manager first, then the Window's own attributes, then the control elements,
 * built recursively. Every failure path leaves its reason in error_ for LastError.
 */
#include "toolkit/skin_builder.h"

#include <pugixml.hpp>

#include <cwchar>
#include <memory>
#include <utility>

#include "toolkit/button.h"
#include "toolkit/edit.h"
#include "toolkit/label.h"
#include "toolkit/layouts.h"
#include "toolkit/progress.h"
#include "toolkit/skin_archive.h"
#include "utils/handle.h"
#include "utils/log.h"
#include "utils/text.h"

namespace SkinUI {
namespace {

// A null pointer is read as an empty string.
std::wstring Wide(const char* utf8) { return Utils::NarrowToWide(utf8 != nullptr ? utf8 : "", 65001); }

// The comparison ignores case, so "window" and "WINDOW" both match L"Window".
bool NameIs(const pugi::xml_node& node, const wchar_t* name) { return _wcsicmp(Wide(node.name()).c_str(), name) == 0; }

// Reads the whole file into data. An empty file, one larger than kMaxSkinFileSize, or one that
// cannot be opened fails with a message in error.
bool ReadLooseSkin(const std::wstring& path, std::string& data, std::wstring& error) {
  Utils::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size)) {
    error = L"Could not find ziped file";
    return false;
  }
  if (size.QuadPart == 0) {
    error = L"File is empty";
    return false;
  }
  // The size is checked before the resize, so an oversized file is rejected without allocating for
  // it.
  if (size.QuadPart > static_cast<LONGLONG>(kMaxSkinFileSize)) {
    error = L"File too large";
    return false;
  }
  data.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  // A short read counts as a failure just as a failed call does.
  if (!::ReadFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &read, nullptr) || read != data.size()) {
    error = L"Could not unzip file";
    return false;
  }
  return true;
}

class CTreeBuilder {
 public:
  CTreeBuilder(ISkinBuilderCallback* callback, CPaintManager* manager) : callback_(callback), manager_(manager) {}

  // Window attributes are applied after the resource elements and before any control is built, so
  // controls are created with the window's settings already in place.
  std::unique_ptr<CControl> Build(const pugi::xml_node& window) {
    // Resources first, so the controls can use them.
    for (pugi::xml_node child : window.children()) {
      if (child.type() != pugi::node_element) continue;
      if (NameIs(child, L"Font")) {
        ReadFont(child);
      } else if (NameIs(child, L"Image")) {
        const std::wstring name = Wide(child.attribute("name").value());
        const pugi::xml_attribute mask = child.attribute("mask");
        if (manager_ != nullptr && !name.empty()) {
          // Only the presence of a mask attribute turns masking on; its value is parsed as the
          // colour. The returned image is not kept here.
          manager_->GetImage(name, !mask.empty(), ParseColor(Wide(mask.value())));
        }
      } else if (NameIs(child, L"Default")) {
        if (manager_ != nullptr) {
          manager_->AddDefaultAttributes(Wide(child.attribute("name").value()), Wide(child.attribute("value").value()));
        }
      }
    }
    for (pugi::xml_attribute a : window.attributes()) ApplyWindowAttribute(Wide(a.name()), Wide(a.value()));

    std::vector<std::unique_ptr<CControl>> tops;
    for (pugi::xml_node child : window.children()) {
      if (child.type() != pugi::node_element) continue;
      // Resource elements were already handled in the first pass, so they are skipped here, again
      // matched without regard to case.
      if (NameIs(child, L"Font") || NameIs(child, L"Image") || NameIs(child, L"Default")) continue;
      if (std::unique_ptr<CControl> c = BuildControl(child)) tops.push_back(std::move(c));
    }
    // When no child builds, the result is null, and CreateFromText turns that into "No control in
    // the skin".
    if (tops.empty()) return nullptr;
    if (tops.size() == 1) return std::move(tops.front());
    // Several top-level controls share one vertical stack.
    auto holder = std::make_unique<CVerticalLayout>();
    for (std::unique_ptr<CControl>& c : tops) holder->Add(std::move(c));
    return holder;
  }

 private:
  void ReadFont(const pugi::xml_node& node) {
    if (manager_ == nullptr) return;
    // A missing size attribute means 12. A size attribute that is present but empty still goes
    // through ParseInt.
    const int id = ParseInt(Wide(node.attribute("id").value()));
    const pugi::xml_attribute size = node.attribute("size");
    manager_->AddFont(id, Wide(node.attribute("name").value()), size.empty() ? 12 : ParseInt(Wide(size.value())),
                      ParseFlagAnyCase(Wide(node.attribute("bold").value())),
                      ParseFlagAnyCase(Wide(node.attribute("underline").value())),
                      ParseFlagAnyCase(Wide(node.attribute("italic").value())),
                      ParseFlagAnyCase(Wide(node.attribute("default").value())));
  }

  // Only size, caption and roundcorner are interpreted. Any other name is stored as is, for
  // GetWindowAttribute to return later.
  void ApplyWindowAttribute(const std::wstring& name, const std::wstring& value) {
    if (manager_ == nullptr) return;
    if (AttrIs(name, L"size")) {
      const SIZE sz = ParseSize(value);
      manager_->SetInitSize(sz.cx, sz.cy);
    } else if (AttrIs(name, L"caption")) {
      manager_->SetCaptionRect(ParseRect(value));
    } else if (AttrIs(name, L"roundcorner")) {
      manager_->SetRoundCorner(ParseSize(value));
    } else {
      manager_->AddWindowAttribute(name, value);
    }
  }

  // Top-level controls are at depth 0. With kMaxDepth at 64, depths 0 through 64 are built, and an
  // element at depth 65 is dropped together with its subtree.
  std::unique_ptr<CControl> BuildControl(const pugi::xml_node& node, int depth = 0) {
    // Nesting deeper than any real skin is cut off rather than allowed to
    // exhaust the stack.
    if (depth > kMaxDepth) {
      DEBUG_LOG_LINE(L"skin: nesting too deep, inner elements left out");
      return nullptr;
    }
    const std::wstring element = Wide(node.name());
    // Built-in names are tried before the callback, so the callback only ever sees names the
    // toolkit does not know.
    std::unique_ptr<CControl> control = CreateStandardControl(element);
    if (control == nullptr && callback_ != nullptr) control = callback_->CreateControl(element);
    // An unknown element is dropped along with all its children.
    if (control == nullptr) {
      DEBUG_LOG_LINE(L"skin: element %s is not known, left out", element.c_str());
      return nullptr;
    }
    if (manager_ != nullptr) {
      const std::wstring defaults = manager_->GetDefaultAttributes(element);
      // Defaults registered for the element name are applied first. The element's own attributes
      // come after them, so for any name set in both places the element's value is applied last.
      for (const auto& a : ParseAttributeList(defaults)) control->SetAttribute(a.first, a.second);
    }
    for (pugi::xml_attribute a : node.attributes()) control->SetAttribute(Wide(a.name()), Wide(a.value()));

    // Children are only read for containers; child elements of any other control are ignored.
    if (CContainer* container = control->AsContainer()) {
      for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        // A child that fails to build is skipped, and its siblings are still added.
        if (std::unique_ptr<CControl> c = BuildControl(child, depth + 1)) container->Add(std::move(c));
      }
    }
    return control;
  }

  static constexpr int kMaxDepth = 64;
  ISkinBuilderCallback* callback_;
  CPaintManager* manager_;
};

}  // namespace

namespace {
// One instantiation per control type gives the table below a plain function pointer to call.
template <typename T>
std::unique_ptr<CControl> Make() {
  return std::make_unique<T>();
}
}  // namespace

// Scans the table linearly, ignoring case. "Container" is an alias that creates a vertical layout.
std::unique_ptr<CControl> CreateStandardControl(const std::wstring& elementName) {
  struct Entry {
    const wchar_t* name;
    std::unique_ptr<CControl> (*make)();
  };
  static const Entry kControls[] = {
      {L"Control", Make<CControl>},
      {L"Label", Make<CLabelControl>},
      {L"Text", Make<CTextControl>},
      {L"Button", Make<CButtonControl>},
      {L"Option", Make<COptionControl>},
      {L"CheckBox", Make<CCheckBoxControl>},
      {L"Edit", Make<CEditControl>},
      {L"Progress", Make<CProgressControl>},
      {L"VerticalLayout", Make<CVerticalLayout>},
      {L"HorizontalLayout", Make<CHorizontalLayout>},
      {L"TabLayout", Make<CTabLayout>},
      {L"Container", Make<CVerticalLayout>},
  };
  for (const Entry& e : kControls) {
    if (_wcsicmp(e.name, elementName.c_str()) == 0) return e.make();
  }
  return nullptr;
}

// Example: `a="1"  b='x y'` gives (a,1) and (b,x y). A bare word such as `flag` in `flag a="1"` is
// skipped, and scanning goes on with the next key.
std::vector<std::pair<std::wstring, std::wstring>> ParseAttributeList(const std::wstring& text) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && iswspace(text[i])) ++i;
    const size_t keyStart = i;
    while (i < n && text[i] != L'=' && !iswspace(text[i])) ++i;
    const std::wstring key = text.substr(keyStart, i - keyStart);
    while (i < n && iswspace(text[i])) ++i;
    if (i >= n || text[i] != L'=') {
      // When nothing was consumed, this step moves past the end so the loop finishes.
      if (i == keyStart) ++i;
      continue;
    }
    ++i;
    while (i < n && iswspace(text[i])) ++i;
    // An unquoted value ends the whole parse, so `a=1 b="2"` yields no pairs at all.
    if (i >= n || (text[i] != L'"' && text[i] != L'\'')) break;
    // Either quote character may be used. The value runs to the next occurrence of the same quote,
    // with no escapes, so `'it"s'` gives it"s.
    const wchar_t quote = text[i++];
    const size_t end = text.find(quote, i);
    if (end == std::wstring::npos) break;  // an unterminated value is dropped
    // An empty key, as in `="x"`, still consumes its value but is not stored.
    if (!key.empty()) out.emplace_back(key, text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// The kind selects the source. A loose skin needs a manager, because the folder comes from the
// manager's settings.
std::unique_ptr<CControl> CSkinBuilder::Create(const std::wstring& skinFile, SkinResourceKind kind,
                                               ISkinBuilderCallback* callback, CPaintManager* manager) {
  std::string xml;
  bool ok = false;
  if (kind == SkinResourceKind::Packed) {
    ok = CSkinArchive::Instance().ReadSkinFile(skinFile, xml, error_);
  } else if (manager != nullptr) {
    // The resource folder and skinFile are joined as they stand, with no separator added between
    // them.
    ok = ReadLooseSkin(manager->Settings().ResourceFolder() + skinFile, xml, error_);
  } else {
    // Loose skins are found in the folder of the window's settings.
    error_ = L"no window to read a loose skin for";
  }
  if (!ok) {
    DEBUG_LOG_LINE(L"skin %s: %s", skinFile.c_str(), error_.c_str());
    return nullptr;
  }
  return CreateFromText(xml, callback, manager);
}

std::unique_ptr<CControl> CSkinBuilder::CreateFromText(const std::string& xml, ISkinBuilderCallback* callback,
                                                       CPaintManager* manager) {
  // Cleared first, so after a successful build LastError is empty.
  error_.clear();
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    wchar_t where[64];
    // The parser's position is appended to its message, for example " at offset 120".
    swprintf(where, 64, L" at offset %lld", static_cast<long long>(parsed.offset));
    error_ = Wide(parsed.description()) + where;
    return nullptr;
  }
  pugi::xml_node window = doc.document_element();
  // The root element must be Window, matched without regard to case; anything else yields no tree.
  if (!window || !NameIs(window, L"Window")) {
    error_ = L"No Window element";
    return nullptr;
  }
  CTreeBuilder builder(callback, manager);
  std::unique_ptr<CControl> root = builder.Build(window);
  if (root == nullptr) error_ = L"No control in the skin";
  return root;
}

}  // namespace SkinUI
