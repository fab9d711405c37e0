# Writes OUT: a C++ source defining vl::desktop::embeddedPage() over the bytes
# of the first of PAGE and FALLBACK that exists.
if(EXISTS "${PAGE}")
  set(source "${PAGE}")
else()
  set(source "${FALLBACK}")
endif()
file(READ "${source}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
file(WRITE "${OUT}.tmp" "// Generated from ${source}; do not edit.\n#include \"embedded_page.h\"\n\nnamespace vl::desktop {\nnamespace {\nconst unsigned char kPage[] = {${bytes}0x00};\n}  // namespace\n\nstd::string_view embeddedPage() {\n    return {reinterpret_cast<const char*>(kPage), ${size}};\n}\n\n}  // namespace vl::desktop\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
