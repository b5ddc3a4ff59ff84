# Every dependency comes from a Debian package that scripts/setup installs.
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Test DBus)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system)
find_package(LibXml2 REQUIRED)
find_package(OpenMP REQUIRED)
pkg_check_modules(LZ4      REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(MINIZIP  REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(HTMLCXX  REQUIRED IMPORTED_TARGET htmlcxx)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
pkg_check_modules(SODIUM   REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(XXHASH   REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(NETTLE   REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(LIBCAP   REQUIRED IMPORTED_TARGET libcap)
pkg_check_modules(GSF      IMPORTED_TARGET libgsf-1)

# mimetic ships neither a CMake config nor a pkg-config file.
find_path(MIMETIC_INCLUDE_DIR mimetic/mimetic.h REQUIRED)
find_library(MIMETIC_LIBRARY mimetic REQUIRED)
add_library(mimetic::mimetic UNKNOWN IMPORTED)
set_target_properties(mimetic::mimetic PROPERTIES
  IMPORTED_LOCATION "${MIMETIC_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${MIMETIC_INCLUDE_DIR}")

# tcmalloc is the allocator of the two programs, but not of sanitizer builds,
# whose own allocator would win anyway.
if(BR_TCMALLOC AND NOT BR_SANITIZE AND NOT BR_FUZZ)
  pkg_check_modules(TCMALLOC IMPORTED_TARGET libtcmalloc_minimal)
endif()

if(BR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(BR_BENCHMARKS AND NOT BR_SANITIZE)
  find_package(benchmark REQUIRED)
endif()
