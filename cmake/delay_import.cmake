# Delay-load imports: a DLL that the loader does not resolve when the
# program starts, but on the first call into it. The program can then start
# without the DLL, check for it itself, and tell the user what is missing,
# where a static import would have Windows refuse the exe with a message
# of its own ("Reinstalling the program may fix this problem").
#
# vexalune_delay_import(TARGET NAME)
# Links TARGET against NAME.dll through a delay-load import library made by
# the toolchain's dlltool. Its exports are those of the toolchain's ordinary
# import library lib<NAME>.a, so every function the headers declare can be
# called. The helper that resolves a call, __delayLoadHelper2, is in
# libmingwex, which the compiler links anyway.
function(vexalune_delay_import target name)
  if(NOT CMAKE_DLLTOOL OR NOT CMAKE_NM)
    message(FATAL_ERROR "no dlltool or nm for ${CMAKE_CXX_COMPILER}")
  endif()
  find_library(VEXALUNE_IMPLIB_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
  set(implib ${VEXALUNE_IMPLIB_${name}})

  # The exports, from the import library's __imp_ symbols: "__imp__F@8" on
  # i686, where stdcall decorates the name, "__imp_F" on x86_64.
  execute_process(COMMAND ${CMAKE_NM} ${implib} OUTPUT_VARIABLE symbols
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@?]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE " I __imp_" "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(TRANSFORM imports REPLACE "^_" "")
  endif()
  list(SORT imports)
  list(REMOVE_DUPLICATES imports)
  if(NOT imports)
    message(FATAL_ERROR "${implib}: no exports found")
  endif()
  list(JOIN imports "\n  " exports)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
  file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${name}.dll\nEXPORTS\n  ${exports}\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${implib})

  # --kill-at: the DLL exports the undecorated names. dlltool names its
  # symbols after the output path and its temporary files after its process
  # id, so both are given as fixed relative names: the symbols go into the
  # debug file, which must not depend on where the build tree is.
  set(delaylib ${CMAKE_CURRENT_BINARY_DIR}/lib${name}_delay.a)
  add_custom_command(OUTPUT ${delaylib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${name}.def --dllname ${name}.dll --kill-at
            --temp-prefix ${name}_delay --output-delaylib lib${name}_delay.a
    DEPENDS ${def}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Delay-load import library for ${name}.dll"
    VERBATIM)
  add_custom_target(${name}_delay DEPENDS ${delaylib})
  add_dependencies(${target} ${name}_delay)
  target_link_libraries(${target} PRIVATE ${delaylib})
endfunction()
