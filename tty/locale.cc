/*
 * Loads the environment's character locale into a temporary object and compares its codeset name;
 * a failed load counts as not UTF-8.
 */
#include "tty/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace autopost::tty {

bool localeIsUtf8() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
  if (locale == nullptr) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

}  // namespace autopost::tty
