# Writes a script file into a C++ source as one string constant:
#   cmake -DINPUT=file.js -DOUTPUT=file.cpp -DNAME=kName -DHEADER=platform/x.h -P embed_script.cmake
# The constant is declared in HEADER, in namespace platform.
file(READ ${INPUT} text)
string(FIND "${text}" ")JS\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end marker )JS\"")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT} at build time; edit that file.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace platform {\n"
  "const char ${NAME}[] = R\"JS(${text})JS\";\n"
  "}  // namespace platform\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
