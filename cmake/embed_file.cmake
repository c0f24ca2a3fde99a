# Compiles a file into the program as a byte array.
#
#   qor_embed_file(<target> <file> <symbol>)
#
# adds to <target> a source generated in the build tree that defines
#   extern const unsigned char <symbol>[];
#   extern const std::size_t <symbol>_size;
# The source is written at build time and again whenever <file> changes, so an
# edited asset needs no re-run of CMake.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: the build rule below runs this file with -P.
  file(READ "${EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    # A zero-length array is not valid C++; keep one byte but report size 0.
    set(bytes "0x00,")
  else()
    string(REPEAT "[0-9a-f]" 32 line_of_16_bytes)
    string(REGEX REPLACE "(${line_of_16_bytes})" "\\1\n" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  file(WRITE "${EMBED_OUTPUT}.tmp"
       "// Generated from ${EMBED_INPUT} by cmake/embed_file.cmake; do not edit.\n"
       "#include <cstddef>\n\n"
       "extern const unsigned char ${EMBED_SYMBOL}[];\n"
       "extern const std::size_t ${EMBED_SYMBOL}_size;\n\n"
       "alignas(16) const unsigned char ${EMBED_SYMBOL}[] = {\n${bytes}\n};\n"
       "const std::size_t ${EMBED_SYMBOL}_size = ${size};\n")
  file(RENAME "${EMBED_OUTPUT}.tmp" "${EMBED_OUTPUT}")
  return()
endif()

set(QOR_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(qor_embed_file target input symbol)
  set(output "${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DEMBED_INPUT=${input}" "-DEMBED_OUTPUT=${output}" "-DEMBED_SYMBOL=${symbol}"
            -P "${QOR_EMBED_SCRIPT}"
    DEPENDS "${input}" "${QOR_EMBED_SCRIPT}"
    COMMENT "Embedding ${input} as ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
