// Reading an app bundle's Info.plist: through CoreFoundation's bundles on macOS, and with
// expat elsewhere (the bundles there are ours, with XML property lists).
#include "platform/platform.h"

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#else
#include <expat.h>

#include <fstream>
#include <memory>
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

// The strings under CFBundleIdentifier and CFBundleExecutable in the top-level dictionary
// of an XML property list: <plist><dict><key>CFBundleIdentifier</key><string>...</string>
// ...</dict></plist>. A key's value is the element after it; the first of equal keys
// counts, and a value that is no <string> reads as empty.
class InfoReader {
public:
    void start(std::string_view name) {
        ++depth_;
        if (depth_ == 1) inPlist_ = name == "plist";
        if (depth_ == 2 && inPlist_ && !dictionaryFound_ && name == "dict")
            dictionaryFound_ = inDictionary_ = true;
        if (depth_ != 3 || !inDictionary_) return;
        if (name == "key") {
            inKey_ = true;
            key_.clear();
        } else if (value_) {
            inString_ = name == "string";
            if (!inString_) value_ = nullptr;
        }
    }

    void end() {
        if (depth_ == 3 && inDictionary_) {
            if (inKey_) {
                inKey_ = false;
                value_ = slotFor(key_);
                if (value_) value_->emplace();
            } else if (value_) {
                inString_ = false;
                value_ = nullptr;
            }
        }
        if (depth_ == 2) inDictionary_ = false;
        --depth_;
    }

    void text(std::string_view data) {
        if (depth_ == 3 && inKey_) key_ += data;
        if (depth_ == 3 && inString_) **value_ += data;
        // Text between a key and its value is a value too, and no string.
        if (depth_ == 2 && inDictionary_ && value_ &&
            data.find_first_not_of(" \t\r\n") != data.npos)
            value_ = nullptr;
    }

    std::optional<BundleInfo> info() const {
        if (!dictionaryFound_) return std::nullopt;
        return BundleInfo{identifier_.value_or(""), executable_.value_or("")};
    }

private:
    // Where the value of `key` goes; null for a key that is not read or was seen before.
    std::optional<std::string>* slotFor(const std::string& key) {
        std::optional<std::string>* slot = key == "CFBundleIdentifier"   ? &identifier_
                                           : key == "CFBundleExecutable" ? &executable_
                                                                         : nullptr;
        return slot && !*slot ? slot : nullptr;
    }

    int depth_ = 0;
    bool inPlist_ = false, dictionaryFound_ = false, inDictionary_ = false;
    bool inKey_ = false, inString_ = false;
    std::string key_;
    std::optional<std::string>* value_ = nullptr;  // the value being read, if any
    std::optional<std::string> identifier_, executable_;
};

std::optional<BundleInfo> readInfo(const std::string& bundlePath) {
    std::ifstream file(bundlePath + "/Contents/Info.plist", std::ios::binary);
    if (!file) return std::nullopt;
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                        &XML_ParserFree);
    if (!parser) return std::nullopt;
    InfoReader reader;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(
        parser.get(),
        [](void* user, const XML_Char* name, const XML_Char**) {
            static_cast<InfoReader*>(user)->start(name);
        },
        [](void* user, const XML_Char*) { static_cast<InfoReader*>(user)->end(); });
    XML_SetCharacterDataHandler(parser.get(), [](void* user, const XML_Char* data, int length) {
        static_cast<InfoReader*>(user)->text({data, static_cast<std::size_t>(length)});
    });

    char buffer[16 * 1024];
    for (;;) {
        file.read(buffer, sizeof buffer);
        const auto got = static_cast<int>(file.gcount());
        const bool last = file.eof();
        if (file.bad() || XML_Parse(parser.get(), buffer, got, last) != XML_STATUS_OK)
            return std::nullopt;
        if (last) return reader.info();
    }
}

#endif

}  // namespace

std::optional<BundleInfo> Platform::bundleInfo(const std::string& bundlePath) const {
    return readInfo(bundlePath);
}

}  // namespace kestrova
