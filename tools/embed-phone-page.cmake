# Writes the phone's page (its HTML, style and bundled script) into a C++
# source as three raw strings, for the board's station endpoint to serve.
# cmake -DHTML=... -DCSS=... -DJS=... -DOUT=... -P embed-phone-page.cmake
file(READ "${HTML}" html)
file(READ "${CSS}" css)
file(READ "${JS}" js)
foreach(part html css js)
  string(FIND "${${part}}" ")lapboard\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "the phone's ${part} holds the raw string's delimiter")
  endif()
endforeach()
file(WRITE "${OUT}.new"
"// Made at build time from stations/phone_page/ by tools/embed-phone-page.cmake.
#include \"stations/phone_page.h\"

extern const char PhonePageHtml[] = R\"lapboard(${html})lapboard\";
extern const char PhonePageCss[] = R\"lapboard(${css})lapboard\";
extern const char PhonePageJs[] = R\"lapboard(${js})lapboard\";
extern const int PhonePageHtmlLength = sizeof PhonePageHtml - 1;
extern const int PhonePageCssLength = sizeof PhonePageCss - 1;
extern const int PhonePageJsLength = sizeof PhonePageJs - 1;
")
file(RENAME "${OUT}.new" "${OUT}")
