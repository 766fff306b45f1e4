# Writes OUTPUT, the header that names the interface between the program and its modules: a hash
# of every header under SOURCE_DIR/src, the declarations both sides are compiled against. The file
# is rewritten only when the hash changes, so what includes it is rebuilt only then.
# cmake -DSOURCE_DIR=<source tree> -DOUTPUT=<header> -P ModuleInterface.cmake
file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.h")
list(SORT headers)
set(listing "")
foreach(header IN LISTS headers)
  file(SHA256 "${SOURCE_DIR}/${header}" hash)
  string(APPEND listing "${header} ${hash}\n")
endforeach()
string(SHA256 interface "${listing}")
file(WRITE "${OUTPUT}.new" "#pragma once\n\n// Generated from the headers under src/ (cmake/ModuleInterface.cmake).\n#define KELVARA_MODULE_INTERFACE \"${interface}\"\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
