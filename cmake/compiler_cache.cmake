# A compiler cache shared by every build of the user's: both presets and
# every clone (the reproducibility check's clean build compiles without it).
# It lives in the user's own cache (scripts/user-cache.sh), so that no
# build needs root, and no build as root leaves the user anything they
# cannot write; a CCACHE_DIR of the user's own wins over it.
# ccache hashes the source, every header the compiler read and the full
# command line, so a hit gives the object the compiler would have given; the
# outputs stay byte for byte the same.
#
# CCACHE_BASEDIR makes paths under the source root relative in the hash, and
# CCACHE_NOHASHDIR leaves the working directory out of it, so that another
# clone at another path hits the same entries (the objects carry no build
# path: see -ffile-prefix-map in the top CMakeLists.txt).
#
# ccache leaves -ffile-prefix-map out of its hash (it holds paths), so an
# object made with other maps would be handed out as it was made. The
# namespace is hashed instead: bump it whenever the maps change.
#
# Depend mode takes the list of headers from the compiler's own dependency
# file (-MD) instead of running the preprocessor once more for each object
# the cache lacks: a build with the cache cold then costs what one without
# it does (82 s for the 64-bit tree here, 87 s without the cache), not a
# third more (116 s).
#
# Without ccache on the machine, with -DVEXALUNE_CCACHE=OFF, or where the
# cache's folder cannot be made or written, the compilers run directly: a
# compiler cache is never what stops a build.
option(VEXALUNE_CCACHE "Compile through ccache when it is installed" ON)

if(VEXALUNE_CCACHE)
  find_program(VEXALUNE_CCACHE_PROGRAM ccache)
  if(VEXALUNE_CCACHE_PROGRAM)
    set(_launcher ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_NAMESPACE=vexalune-maps-2
        CCACHE_DEPEND=true)
    set(_ccache_dir_unusable 0)
    if(NOT DEFINED ENV{CCACHE_DIR})
      execute_process(COMMAND bash -c "source scripts/user-cache.sh && echo \"$VEXALUNE_CACHE/ccache\""
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _ccache_dir
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND bash -c "mkdir -p \"$1\" && [[ -w \"$1\" ]]" _ ${_ccache_dir}
                      RESULT_VARIABLE _ccache_dir_unusable OUTPUT_QUIET ERROR_QUIET)
      list(APPEND _launcher CCACHE_DIR=${_ccache_dir})
    endif()
    if(_ccache_dir_unusable)
      message(STATUS "Compiling without ccache: its folder ${_ccache_dir} cannot be written")
    else()
      list(APPEND _launcher ${VEXALUNE_CCACHE_PROGRAM})
      set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
      set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
    endif()
  endif()
endif()
