// Text as a terminal may be shown it: control characters are the terminal's commands, and
// text from the app must not be able to move the cursor, clear the screen, retitle the
// window or write the clipboard; nor, with characters a terminal draws as nothing, show a
// name reversed or two different names alike.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::text {

// Whether `text` holds a character that visibleControls changes.
bool hasControls(std::string_view text);

// `text` with every C0 control but line feed, tab and a carriage return right before a
// line feed, DEL and every C1 control (U+0080 to U+009F, or a lone byte 0x80 to 0x9F that
// is not part of a character) in caret form: ESC as "^[", CR as "^M", DEL as "^?", and a
// C1 control as the escape sequence that stands for it (U+009B as "^[["). Every format
// character (Unicode's category Cf, such as U+202E, which turns the text after it around)
// and the line and paragraph separators (U+2028, U+2029) show as their code points:
// "<U+202E>".
std::string visibleControls(std::string_view text);

}  // namespace kestrova::text
