# cmake -DIN=x.spv -DOUT=x.spv.h -DNAME=symbol -P embed_spirv.cmake: writes the module as a byte array.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR bytes "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " body "${body}")
file(WRITE ${OUT} "// Generated from ${IN} by embed_spirv.cmake; do not edit.\n#pragma once\n\nalignas(4) static const unsigned char ${NAME}[${bytes}] = {\n    ${body}\n};\n")
