# Writes OUTPUT, a C++ source that holds the bytes of INPUT as
# sim::SYMBOL[] and sim::SYMBOL_SIZE.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT} at build time.\n#include <cstddef>\n\nnamespace sim {\nextern const unsigned char ${SYMBOL}[];\nextern const size_t ${SYMBOL}_SIZE;\nconst unsigned char ${SYMBOL}[] = {\n  ${bytes}0x00};\nconst size_t ${SYMBOL}_SIZE = ${size};\n}  // namespace sim\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
