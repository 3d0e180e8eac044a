#pragma once

namespace autopost::tty {

// Whether the locale that the environment asks for (LC_ALL, LC_CTYPE, LANG)
// encodes text in UTF-8. The process's own locale is left as it is.
bool localeIsUtf8();

}  // namespace autopost::tty
