# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed.cmake
#   Writes a C++ source that carries the bytes of INPUT as
#   `const unsigned char SYMBOL[]` and their count as `SYMBOL_size`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR count "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
     "/* Generated at build time from ${name}; not edited, not committed. */\n"
     "#include <cstddef>\n\n"
     "extern const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\n"
     "extern const size_t ${SYMBOL}_size = ${count};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
