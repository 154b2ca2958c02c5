// Text helpers of the GUI dialogs' scripts: localised texts with a fallback and simple
// substitution of "%1", "%2", ... by the arguments.

::loc_or <- function(key, fallback) {
  local t = ::getLocText(key)
  return (t == null || t == "") ? fallback : t
}

::format_text <- function(text, args) {
  // one pass from the left: a substituted argument is not looked at again
  local out = "", i = 0, n = text.len()
  while (i < n) {
    local c = text[i]
    local j = i + 1
    while (c == '%' && j < n && text[j] >= '0' && text[j] <= '9')
      j++
    local k = j > i + 1 ? text.slice(i + 1, j).tointeger() : 0
    if (k >= 1 && k <= args.len()) {
      out += args[k - 1]
      i = j
    } else {
      out += text.slice(i, i + 1)
      i++
    }
  }
  return out
}
