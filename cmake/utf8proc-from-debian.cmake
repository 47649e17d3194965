# utf8proc for the Windows build: fetched from Debian's source package when
# the program is built, never kept in this repository, and compiled as the
# static library its own sources describe (UTF8PROC_STATIC).
enable_language(C)
set(UTF8PROC_DIR ${CMAKE_BINARY_DIR}/utf8proc)
add_custom_command(OUTPUT ${UTF8PROC_DIR}/source/utf8proc.c
                   BYPRODUCTS ${UTF8PROC_DIR}/source/utf8proc.h ${UTF8PROC_DIR}/source/utf8proc_data.c
                   COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fetch-utf8proc.sh ${UTF8PROC_DIR}
                   DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fetch-utf8proc.sh
                   COMMENT "Fetching utf8proc's source from Debian"
                   VERBATIM)
# utf8proc.c includes its data table and is the whole library.
add_library(utf8proc STATIC ${UTF8PROC_DIR}/source/utf8proc.c)
target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC)
target_include_directories(utf8proc PUBLIC ${UTF8PROC_DIR}/source)
# Its own code, not ours: built without our warning flags.
target_compile_options(utf8proc PRIVATE -w)
