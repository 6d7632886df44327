// Reading an app bundle's Info.plist: through CoreFoundation's bundles on macOS, and with
// libplist (XML or binary property lists) elsewhere.
#include "platform/context.h"

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#else
#include <plist/plist.h>

#include <fstream>
#include <memory>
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

// An Info.plist is a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

std::string stringAt(plist_t dictionary, const char* key) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return {};
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    return value != nullptr ? std::string(value, static_cast<std::size_t>(length)) : std::string();
}

std::optional<BundleInfo> readInfo(const std::string& bundlePath) {
    std::ifstream file(bundlePath + "/Contents/Info.plist", std::ios::binary);
    if (!file) return std::nullopt;
    std::string data;
    char buffer[8192];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        data.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (data.size() > kMaxInfoPlistBytes) return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    return BundleInfo{stringAt(root, "CFBundleIdentifier"), stringAt(root, "CFBundleExecutable")};
}

#endif

}  // namespace

std::optional<BundleInfo> Platform::bundleInfo(const std::string& bundlePath) const {
    return readInfo(bundlePath);
}

}  // namespace kestrova
