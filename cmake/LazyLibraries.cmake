# Lazy binding of C libraries the program links but does not need to start (platform/system's
# Modules.h opens the rarer ones explicitly). For each function the libraries export, a trampoline of
# the same name jumps through a slot; the first call of any of them opens the libraries, fills
# every slot and goes on (cmake/lazy/LazyBinding.cpp.in). The program then starts without mapping
# and relocating them and the some ninety libraries under them. x86-64 only; elsewhere the
# libraries are linked as usual.
#
# kelvara_lazy_libraries(<target> <pkg-config prefix>... [STAND_INS <library>...]) makes <target>,
# a static library that stands for the libraries of those pkg_check_modules results, with their
# include folders. STAND_INS names libraries under them ("libjxl" for libjxl.so.*) that they link
# for features the program seldom or never uses: each gets a stand-in library of the same soname
# that loads the real one when one of its functions is first called (cmake/lazy/StandIn.cpp.in),
# so that opening the libraries above maps neither it nor what only it pulls in. The stand-ins lie
# in KELVARA_STAND_IN_BUILD_DIR (KelvaraLayout.cmake), which the programs search first.

set(KELVARA_STAND_INS "" CACHE INTERNAL "")

# The assembly of the trampolines `names`: each jumps through its slot of `${prefix}_slots`, which
# starts at a stub that pushes the index and enters the common path; that keeps every argument
# register (and %rax, the vector count of a variadic call), asks `${prefix}_bind(index)` for the
# address, fills nothing itself and jumps there with the caller's frame.
function(kelvara_trampolines var prefix names)
  set(asm "\t.text\n")
  set(slots "\t.data\n\t.balign 8\n\t.globl ${prefix}_slots\n\t.hidden ${prefix}_slots\n${prefix}_slots:\n")
  set(i 0)
  foreach(quoted IN LISTS names)
    string(REPLACE "\"" "" name ${quoted})
    string(APPEND asm "\t.globl ${name}\n\t.type ${name}, @function\n${name}:\n\tjmp *${prefix}_slots+${i}*8(%rip)\n")
    string(APPEND asm "${prefix}_stub_${i}:\n\tpushq $${i}\n\tjmp ${prefix}_common\n")
    string(APPEND slots "\t.quad ${prefix}_stub_${i}\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm "${prefix}_common:
\tpushq %rdi
\tpushq %rsi
\tpushq %rdx
\tpushq %rcx
\tpushq %r8
\tpushq %r9
\tpushq %rax
\tsubq $136, %rsp
\tmovdqu %xmm0, 0(%rsp)
\tmovdqu %xmm1, 16(%rsp)
\tmovdqu %xmm2, 32(%rsp)
\tmovdqu %xmm3, 48(%rsp)
\tmovdqu %xmm4, 64(%rsp)
\tmovdqu %xmm5, 80(%rsp)
\tmovdqu %xmm6, 96(%rsp)
\tmovdqu %xmm7, 112(%rsp)
\tmovl 192(%rsp), %edi
\tcall ${prefix}_bind
\tmovq %rax, %r11
\tmovdqu 0(%rsp), %xmm0
\tmovdqu 16(%rsp), %xmm1
\tmovdqu 32(%rsp), %xmm2
\tmovdqu 48(%rsp), %xmm3
\tmovdqu 64(%rsp), %xmm4
\tmovdqu 80(%rsp), %xmm5
\tmovdqu 96(%rsp), %xmm6
\tmovdqu 112(%rsp), %xmm7
\taddq $136, %rsp
\tpopq %rax
\tpopq %r9
\tpopq %r8
\tpopq %rcx
\tpopq %rdx
\tpopq %rsi
\tpopq %rdi
\taddq $8, %rsp
\tjmp *%r11
${slots}")
  set(${var} "${asm}" PARENT_SCOPE)
endfunction()

# Writes `text` to `file` unless it holds it already, so that what is built from it is not rebuilt.
function(kelvara_write_if_changed file text)
  file(WRITE ${file}.new "${text}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
endfunction()

# The sonames `file` needs.
function(kelvara_needed var file)
  execute_process(COMMAND ${KELVARA_READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The dynamic section of ${file} could not be read")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" entries "${dynamic}")
  set(needed "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" soname "${entry}")
    list(APPEND needed ${soname})
  endforeach()
  set(${var} ${needed} PARENT_SCOPE)
endfunction()

# A stand-in for the library `file` of soname `soname`, as target `target`: it exports each of the
# library's functions, under the same version, as a trampoline that loads the library on first
# call (RTLD_LOCAL, from the path it has now) and goes on to the real function, and each of its
# read-only variables as a copy (what lies in .rodata of a library without text relocations is
# never relocated, so the copy holds the same bytes). `${var}` is true when it was made; a library
# that exports what cannot stand in (a variable written or relocated at run time, thread-local
# storage, a function chosen at load time, an older version kept beside the default) gets none.
function(kelvara_stand_in var target soname file)
  set(${var} FALSE PARENT_SCOPE)
  execute_process(COMMAND ${KELVARA_READELF} -W --dyn-syms ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE result_symbols)
  execute_process(COMMAND ${KELVARA_READELF} -W -S -d ${file} OUTPUT_VARIABLE headers RESULT_VARIABLE result_headers)
  if(NOT result_symbols EQUAL 0 OR NOT result_headers EQUAL 0)
    message(FATAL_ERROR "The symbols of ${file} could not be read")
  endif()
  if(headers MATCHES "TEXTREL")
    message(STATUS "${soname} is loaded as it is: it has text relocations")
    return()
  endif()
  set(rodata "")
  if(headers MATCHES "\\[ *([0-9]+)\\] \\.rodata +PROGBITS +([0-9a-f]+) ([0-9a-f]+) [0-9a-f]+ [0-9a-f]+ +[A-Z]* +[0-9]+ +[0-9]+ +([0-9]+)")
    set(rodata ${CMAKE_MATCH_1})
    set(rodata_address ${CMAKE_MATCH_2})
    set(rodata_offset ${CMAKE_MATCH_3})
    set(rodata_align ${CMAKE_MATCH_4})
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  set(names "")
  set(versions "")
  set(nodes "")
  set(unversioned "")
  set(objects "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *[0-9]+: ([0-9a-f]+) +([0-9]+|0x[0-9a-f]+) ([A-Z_]+) +([A-Z_]+) +[A-Z_]+ +([A-Z0-9_]+) (.+)$")
      continue()
    endif()
    set(value ${CMAKE_MATCH_1})
    set(size ${CMAKE_MATCH_2})
    set(type ${CMAKE_MATCH_3})
    set(bind ${CMAKE_MATCH_4})
    set(section ${CMAKE_MATCH_5})
    set(full ${CMAKE_MATCH_6})
    if(section STREQUAL "UND" OR bind STREQUAL "LOCAL")
      continue()
    endif()
    if(type STREQUAL "OBJECT" AND section STREQUAL "ABS" AND size STREQUAL "0")
      string(REGEX REPLACE "@.*" "" node "${full}")
      list(APPEND nodes ${node}) # a version's own symbol
      continue()
    endif()
    if(full MATCHES "^([A-Za-z_.$][A-Za-z0-9_.$]*)@@([A-Za-z0-9_.]+)$")
      set(name ${CMAKE_MATCH_1})
      set(version ${CMAKE_MATCH_2})
    elseif(full MATCHES "^[A-Za-z_.$][A-Za-z0-9_.$]*$")
      set(name ${full})
      set(version "-") # none; CMake's lists keep no empty items
      set(unversioned TRUE)
    else()
      message(STATUS "${soname} is loaded as it is: it exports ${full}")
      return()
    endif()
    if(type STREQUAL "FUNC")
      list(APPEND names ${name})
      list(APPEND versions ${version})
    elseif(type STREQUAL "OBJECT" AND section STREQUAL rodata)
      list(APPEND objects "${name}|${version}|${value}|${size}")
    else()
      message(STATUS "${soname} is loaded as it is: it exports ${full}, ${type} in section ${section}")
      return()
    endif()
    if(NOT version STREQUAL "-")
      list(APPEND nodes ${version})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES nodes)
  if(NOT names OR (unversioned AND nodes))
    message(STATUS "${soname} is loaded as it is: no functions, or some versioned and some not")
    return()
  endif()

  string(MAKE_C_IDENTIFIER "kelvara_stand_in_${soname}" prefix)
  set(quoted ${names})
  list(TRANSFORM quoted PREPEND "\"")
  list(TRANSFORM quoted APPEND "\"")
  kelvara_trampolines(asm ${prefix} "${quoted}")
  set(i 0)
  foreach(name IN LISTS names)
    list(GET versions ${i} version)
    string(MAKE_C_IDENTIFIER "node_${version}" node)
    list(APPEND ${node} ${name})
    math(EXPR i "${i} + 1")
  endforeach()
  foreach(object IN LISTS objects)
    string(REPLACE "|" ";" fields "${object}")
    list(GET fields 0 name)
    list(GET fields 1 version)
    list(GET fields 2 value)
    list(GET fields 3 size)
    math(EXPR offset "0x${value} - 0x${rodata_address} + 0x${rodata_offset}")
    math(EXPR size "${size}")
    file(READ ${file} bytes OFFSET ${offset} LIMIT ${size} HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(REGEX REPLACE ",$" "" bytes "${bytes}")
    string(APPEND asm "\t.section .rodata\n\t.balign ${rodata_align}\n\t.globl ${name}\n\t.type ${name}, @object\n\t.size ${name}, ${size}\n${name}:\n\t.byte ${bytes}\n")
    string(MAKE_C_IDENTIFIER "node_${version}" node)
    list(APPEND ${node} ${name})
  endforeach()
  string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")

  # Every export under its version, as the real library has them; nothing else.
  set(script "")
  if(nodes)
    set(local "\n  local: *;")
    foreach(version IN LISTS nodes)
      string(MAKE_C_IDENTIFIER "node_${version}" node)
      list(JOIN ${node} ";\n    " members)
      if(members)
        set(members "\n  global:\n    ${members};")
      endif()
      string(APPEND script "${version} {${members}${local}\n};\n")
      set(local "")
    endforeach()
  else()
    string(MAKE_C_IDENTIFIER "node_-" node)
    list(JOIN ${node} ";\n    " members)
    set(script "{\n  global:\n    ${members};\n  local: *;\n};\n")
  endif()

  set(out ${CMAKE_BINARY_DIR}/lazy/stand-ins/${soname})
  file(MAKE_DIRECTORY ${out})
  kelvara_write_if_changed(${out}/StandIn.S "${asm}")
  kelvara_write_if_changed(${out}/StandIn.map "${script}")
  list(JOIN quoted ", " NAMES)
  set(quoted_versions "")
  foreach(version IN LISTS versions)
    if(version STREQUAL "-")
      list(APPEND quoted_versions nullptr)
    else()
      list(APPEND quoted_versions "\"${version}\"")
    endif()
  endforeach()
  list(JOIN quoted_versions ", " VERSIONS)
  set(PREFIX ${prefix})
  set(SONAME ${soname})
  set(REAL ${file})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lazy/StandIn.cpp.in ${out}/StandIn.cpp @ONLY)

  add_library(${target} SHARED ${out}/StandIn.S ${out}/StandIn.cpp)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${soname} NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${KELVARA_STAND_IN_BUILD_DIR} LINK_DEPENDS ${out}/StandIn.map SKIP_BUILD_RPATH ON)
  # Plain C++ with no run-time of its own: loaded into sanitized programs too, it needs none.
  target_compile_options(${target} PRIVATE -fno-sanitize=all -fno-exceptions -fno-rtti)
  target_link_options(${target} PRIVATE -fno-sanitize=all LINKER:-soname,${soname} LINKER:--version-script=${out}/StandIn.map
    LINKER:--as-needed LINKER:-z,defs)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  set(KELVARA_STAND_INS ${KELVARA_STAND_INS} ${target} CACHE INTERNAL "")
  set_property(GLOBAL APPEND PROPERTY KELVARA_STAND_IN_LIBRARIES "${soname}=${file}")
  message(STATUS "${soname}: a stand-in loads ${file} when first used")
  set(${var} TRUE PARENT_SCOPE)
endfunction()

function(kelvara_lazy_libraries target)
  cmake_parse_arguments(ARG "" "" "STAND_INS" ${ARGN})
  set(prefixes ${ARG_UNPARSED_ARGUMENTS})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_library(${target} INTERFACE)
    foreach(prefix IN LISTS prefixes)
      target_link_libraries(${target} INTERFACE PkgConfig::${prefix})
    endforeach()
    return()
  endif()
  find_program(KELVARA_NM nm REQUIRED)
  add_custom_target(${target}_stand_ins)
  find_program(KELVARA_LDD ldd)
  string(MAKE_C_IDENTIFIER "${target}" prefix_id)
  set(prefix_id "kelvara_lazy_${prefix_id}")
  set(libraries "")
  set(library_of "")
  set(names "")
  set(seen "")
  set(includes "")
  set(dependencies "")
  set(roots "")
  set(index 0)
  foreach(prefix IN LISTS prefixes)
    list(APPEND includes ${${prefix}_INCLUDE_DIRS})
    foreach(file IN LISTS ${prefix}_LINK_LIBRARIES)
      if(NOT file MATCHES "\\.so")
        continue()
      endif()
      kelvara_soname(soname ${file})
      list(LENGTH libraries library_index)
      list(APPEND libraries "\"${soname}\"")
      list(APPEND roots ${file})
      kelvara_note_opened_library(${soname} ${file})
      execute_process(COMMAND ${KELVARA_NM} -D --defined-only ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "The symbols of ${file} could not be read")
      endif()
      # The libraries under it, in the order the dynamic loader maps them.
      if(KELVARA_LDD)
        execute_process(COMMAND ${KELVARA_LDD} ${file} OUTPUT_VARIABLE needed RESULT_VARIABLE result ERROR_QUIET)
        if(result EQUAL 0)
          string(REPLACE "\n" ";" needed "${needed}")
          foreach(line IN LISTS needed)
            if(line MATCHES "^[ \t]*([^ \t]+) => (/[^ \t]+)")
              list(APPEND dependencies ${CMAKE_MATCH_1})
              set(path_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
            endif()
          endforeach()
        endif()
      endif()
      string(REPLACE "\n" ";" symbols "${symbols}")
      foreach(line IN LISTS symbols)
        # Functions only ("T"); a program that uses a variable of these libraries fails to link.
        if(NOT line MATCHES "^[0-9a-f]+ T ([A-Za-z_][A-Za-z0-9_]*)(@.*)?$")
          continue()
        endif()
        set(name ${CMAKE_MATCH_1})
        if(name MATCHES "^_(init|fini)$" OR name IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${name})
        list(APPEND names "\"${name}\"")
        list(APPEND library_of ${library_index})
        math(EXPR index "${index} + 1")
      endforeach()
    endforeach()
  endforeach()

  kelvara_trampolines(asm ${prefix_id} "${names}")
  set(asm "# Generated by cmake/LazyLibraries.cmake for ${target}.\n${asm}\t.section .note.GNU-stack,\"\",@progbits\n")
  set(out ${CMAKE_BINARY_DIR}/lazy/${target})
  file(MAKE_DIRECTORY ${out})
  kelvara_write_if_changed(${out}/LazyBinding.S "${asm}")
  list(REMOVE_DUPLICATES dependencies)

  # The stand-ins, and what the libraries still load with them in place: what only a library with
  # a stand-in needs is no longer opened ahead of them.
  set(standing_in "")
  foreach(soname IN LISTS dependencies)
    string(REGEX REPLACE "\\.so(\\..*)?$" "" stem ${soname})
    if(stem IN_LIST ARG_STAND_INS)
      string(MAKE_C_IDENTIFIER "stand_in_${soname}" stand_in_target)
      kelvara_stand_in(made ${stand_in_target} ${soname} ${path_of_${soname}})
      if(made)
        list(APPEND standing_in ${soname})
        add_dependencies(${target}_stand_ins ${stand_in_target})
      endif()
    endif()
  endforeach()
  set(loaded "")
  set(pending ${roots})
  while(pending)
    list(POP_FRONT pending file)
    kelvara_needed(needed ${file})
    foreach(soname IN LISTS needed)
      if(soname IN_LIST loaded)
        continue()
      endif()
      list(APPEND loaded ${soname})
      if(NOT soname IN_LIST standing_in AND DEFINED path_of_${soname})
        list(APPEND pending ${path_of_${soname}})
      endif()
    endforeach()
  endwhile()
  foreach(soname IN LISTS dependencies)
    if(NOT soname IN_LIST loaded)
      list(REMOVE_ITEM dependencies ${soname})
    endif()
  endforeach()

  # Opened deepest first, one at a time (cmake/lazy/LazyBinding.cpp.in).
  list(REVERSE dependencies)
  list(TRANSFORM dependencies PREPEND "\"")
  list(TRANSFORM dependencies APPEND "\"")
  list(APPEND dependencies nullptr)
  list(JOIN dependencies ", " DEPENDENCIES)
  list(JOIN libraries ", " LIBRARIES)
  list(JOIN library_of ", " LIBRARY_OF)
  list(JOIN names ", " NAMES)
  set(PREFIX ${prefix_id})
  set(TARGET ${target})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lazy/LazyBinding.cpp.in ${out}/LazyBinding.cpp @ONLY)
  add_library(${target} STATIC ${out}/LazyBinding.S ${out}/LazyBinding.cpp)
  add_dependencies(${target} ${target}_stand_ins)
  target_include_directories(${target} INTERFACE ${includes})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lazy/LazyBinding.cpp.in
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lazy/StandIn.cpp.in)
endfunction()
