#pragma once

#include <string_view>

namespace autopost::host {

// Whether `name` matches the DOS wildcard `pattern`. Both are split at their
// last dot into a base and an extension, which are matched apart, each as DOS
// matches a blank-padded field: `?` matches any one character or the end of
// the field, `*` matches the rest of the field (what follows it in the field
// is ignored), any other character itself, ignoring ASCII case. So `*.*`
// matches every name, `*` only names without an extension, and `A*B` is `A*`.
bool matchesDosPattern(std::string_view name, std::string_view pattern);

}  // namespace autopost::host
