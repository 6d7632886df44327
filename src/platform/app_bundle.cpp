// Reading an app bundle's Info.plist: through CoreFoundation's bundles on macOS, and with
// pugixml elsewhere (the bundles there are ours, with XML property lists).
#include "platform/context.h"

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#else
#include <pugixml.hpp>

#include <string_view>
#endif

namespace kestrova {

namespace {

#if defined(__APPLE__)

std::string stringOf(CFStringRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return {};
    CFIndex length = CFStringGetLength(value);
    CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(value, buffer.data(), size, kCFStringEncodingUTF8)) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::optional<BundleInfo> readInfo(const std::string& bundlePath) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(bundlePath.data()),
        static_cast<CFIndex>(bundlePath.size()), true);
    if (url == nullptr) return std::nullopt;
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    if (bundle == nullptr) return std::nullopt;
    BundleInfo info;
    info.identifier = stringOf(CFBundleGetIdentifier(bundle));
    if (CFDictionaryRef dictionary = CFBundleGetInfoDictionary(bundle))
        info.executable = stringOf(
            static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, kCFBundleExecutableKey)));
    CFRelease(bundle);
    return info;
}

#else

// The value of `key` in the top-level dictionary of an XML property list, when it is a
// string: <plist><dict><key>CFBundleIdentifier</key><string>...</string>...</dict></plist>.
std::string stringAt(const pugi::xml_node& dictionary, const char* key) {
    for (pugi::xml_node node = dictionary.child("key"); node; node = node.next_sibling("key")) {
        if (std::string_view(node.child_value()) != key) continue;
        pugi::xml_node value = node.next_sibling();
        return std::string_view(value.name()) == "string" ? value.child_value() : "";
    }
    return {};
}

std::optional<BundleInfo> readInfo(const std::string& bundlePath) {
    pugi::xml_document document;
    std::string path = bundlePath + "/Contents/Info.plist";
    if (!document.load_file(path.c_str())) return std::nullopt;
    pugi::xml_node dictionary = document.child("plist").child("dict");
    if (!dictionary) return std::nullopt;
    return BundleInfo{stringAt(dictionary, "CFBundleIdentifier"),
                      stringAt(dictionary, "CFBundleExecutable")};
}

#endif

}  // namespace

std::optional<BundleInfo> Platform::bundleInfo(const std::string& bundlePath) const {
    return readInfo(bundlePath);
}

}  // namespace kestrova
