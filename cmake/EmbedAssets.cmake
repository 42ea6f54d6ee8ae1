# Writes a C++ source that holds files as byte arrays, for a program that serves them itself.
#
#   cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -DHEADER=<h> -DFILES="<a;b>" -P EmbedAssets.cmake
#
# The source defines, in NAMESPACE, `std::optional<EmbeddedFile> FUNCTION(std::string_view name)`
# returning the body and the quoted SHA-256 of the file whose base name is `name`; HEADER
# declares both.
cmake_minimum_required(VERSION 3.25)
set(body "// Generated from ${FILES} by cmake/EmbedAssets.cmake; do not edit.\n")
string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\n")
set(table "")
set(index 0)
foreach(file ${FILES})
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  file(SHA256 "${file}" digest)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "static const unsigned char kFile${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(kFile${index}), ${size}), \"\\\"${digest}\\\"\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\nstatic const EmbeddedFile kFiles[] = {\n${table}};\n\n")
string(APPEND body "std::optional<EmbeddedFile> ${FUNCTION}(std::string_view name) {\n")
string(APPEND body "    for (const EmbeddedFile& f : kFiles) {\n        if (f.name == name) return f;\n    }\n    return std::nullopt;\n}\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
