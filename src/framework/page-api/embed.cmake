# Writes a C++ source defining a string constant with the contents of a file.
# -DINPUT=<file> -DOUTPUT=<cpp> -DNAME=<qualified name>
file(READ ${INPUT} content)
string(LENGTH "${content}" length)
set(chunks "")
set(pos 0)
while(pos LESS length)
  string(SUBSTRING "${content}" ${pos} 8000 chunk)
  string(APPEND chunks "R\"harrowdeck(${chunk})harrowdeck\"\n")
  math(EXPR pos "${pos} + 8000")
endwhile()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}. Do not edit.\n#include <string_view>\nnamespace harrowdeck::fw::page_api {\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME} =\n${chunks};\n}\n")
