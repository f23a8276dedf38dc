# Builds classic PCRE's 8-bit library from a PCRE 8.x source tree, as a
# static library target of this project, configured as Debian's libpcre3 is
# where it decides matching: UTF-8 and Unicode properties, newline LF, link
# size 2, a match limit of 10,000,000 for the engine and its recursion, the
# recursion on the machine stack, and the default character tables. No JIT:
# the tool never studies a pattern. The target gets the project's compile
# options, sanitizers included.
function(logregex_pcre_from_source source_dir target)
  foreach(file pcre.h.in pcre_internal.h pcre_exec.c pcre_chartables.c.dist configure.ac)
    if(NOT EXISTS "${source_dir}/${file}")
      message(FATAL_ERROR "LOGREGEX_PCRE_SOURCE=${source_dir} is not a PCRE 8.x "
                          "source tree: it has no ${file}")
    endif()
  endforeach()
  file(STRINGS "${source_dir}/configure.ac" version_lines
       REGEX "^m4_define\\(pcre_(major|minor|prerelease|date), ")
  foreach(part major minor prerelease date)
    set(PCRE_${part} "")
    foreach(line IN LISTS version_lines)
      if(line MATCHES "^m4_define\\(pcre_${part}, \\[([^]]*)\\]")
        set(PCRE_${part} "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  if(NOT PCRE_major STREQUAL "8")
    message(FATAL_ERROR "${source_dir} holds PCRE ${PCRE_major}.${PCRE_minor}, not 8.x")
  endif()

  set(generated "${CMAKE_CURRENT_BINARY_DIR}/pcre-source")
  set(PCRE_MAJOR ${PCRE_major})
  set(PCRE_MINOR ${PCRE_minor})
  set(PCRE_PRERELEASE "${PCRE_prerelease}")
  set(PCRE_DATE ${PCRE_date})
  configure_file("${source_dir}/pcre.h.in" "${generated}/include/pcre.h" @ONLY)
  configure_file("${source_dir}/pcre_chartables.c.dist"
                 "${generated}/pcre_chartables.c" COPYONLY)
  file(WRITE "${generated}/config.h.in" [[
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_MEMMOVE 1
#define HAVE_STRERROR 1
#define HAVE_UNISTD_H 1
#define HAVE_LONG_LONG 1
#define HAVE_UNSIGNED_LONG_LONG 1
#define PCRE_STATIC 1
#define SUPPORT_PCRE8 1
#define SUPPORT_UTF 1
#define SUPPORT_UCP 1
#define NEWLINE 10
#define LINK_SIZE 2
#define POSIX_MALLOC_THRESHOLD 10
#define PARENS_NEST_LIMIT 250
#define MATCH_LIMIT 10000000
#define MATCH_LIMIT_RECURSION MATCH_LIMIT
#define MAX_NAME_SIZE 32
#define MAX_NAME_COUNT 10000
]])
  configure_file("${generated}/config.h.in" "${generated}/config.h" COPYONLY)

  set(sources "${generated}/pcre_chartables.c")
  foreach(unit byte_order compile config dfa_exec exec fullinfo get globals
               maketables newline ord2utf8 refcount string_utils study tables
               ucd valid_utf8 version xclass)
    list(APPEND sources "${source_dir}/pcre_${unit}.c")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PRIVATE "${generated}" "${source_dir}"
                             PUBLIC "${generated}/include")
  target_compile_definitions(${target} PRIVATE HAVE_CONFIG_H PUBLIC PCRE_STATIC)
  # The library's own code, as its authors keep it.
  target_compile_options(${target} PRIVATE -w)
  # Its documented query of the stack frame's size (a null subject with an
  # offset of -999) offsets a null pointer it never reads through.
  if(LOGREGEX_SANITIZE STREQUAL "thread")
    # ThreadSanitizer keeps a call stack of its own, which the library's
    # recursion overflows; between threads the library shares only the
    # compiled pattern, which it only reads.
    target_compile_options(${target} PRIVATE -fno-sanitize=thread)
  elseif(LOGREGEX_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=pointer-overflow)
    # The library measures its stack frame between two of its calls, which a
    # frame moved to AddressSanitizer's heap of frames would hide.
    include(CheckCCompilerFlag)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=address)
    check_c_compiler_flag(-fsanitize-address-use-after-return=never
                          LOGREGEX_C_ASAN_FRAMES_ON_STACK)
    if(LOGREGEX_C_ASAN_FRAMES_ON_STACK)
      target_compile_options(${target} PRIVATE
                             -fsanitize-address-use-after-return=never)
    else()
      check_c_compiler_flag(--param=asan-use-after-return=0
                            LOGREGEX_C_ASAN_FRAMES_ON_STACK_PARAM)
      if(LOGREGEX_C_ASAN_FRAMES_ON_STACK_PARAM)
        target_compile_options(${target} PRIVATE --param=asan-use-after-return=0)
      endif()
    endif()
    unset(CMAKE_REQUIRED_FLAGS)
  endif()
  # Link-time optimisation needs one compiler's bitcode on both sides.
  if(NOT CMAKE_C_COMPILER_ID STREQUAL CMAKE_CXX_COMPILER_ID)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
  endif()
  set(PCRE_VERSION "${PCRE_major}.${PCRE_minor}" PARENT_SCOPE)
endfunction()

# Writes to out the package's copyright file: ours, then the library's
# licence from source_dir as a paragraph of its own.
function(logregex_pcre_copyright source_dir ours out)
  file(READ "${ours}" text)
  file(READ "${source_dir}/LICENCE" licence)
  string(REGEX MATCH "Copyright \\(c\\) [0-9-]+ University of Cambridge" notice "${licence}")
  string(REPLACE "Copyright (c) " "" notice "${notice}")
  string(STRIP "${licence}" licence)
  string(REPLACE "\n" "\n " licence "${licence}")
  # A blank line of the body is written as a dot.
  string(REGEX REPLACE "\n +\n" "\n .\n" licence "${licence}")
  string(REGEX REPLACE "\n +\n" "\n .\n" licence "${licence}")
  file(WRITE "${out}" "${text}\n"
       "Files: pcre3/*\n"
       "Copyright: ${notice}\n"
       "Comment: classic PCRE ${PCRE_VERSION}, built from its source and linked into logregex\n"
       "License: BSD-3-clause\n"
       " ${licence}\n")
endfunction()
