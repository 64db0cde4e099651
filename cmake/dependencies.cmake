# Every third-party library of the build, as imported targets. Headers of these are system
# headers, so project warnings never fire inside them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(GTest)
# Time zones for local wall-clock schedules (libdate-tz on the system tz database).
find_package(date REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(YAML_CPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)

find_library(MECAB_LIBRARY mecab REQUIRED)
find_path(MECAB_INCLUDE_DIR mecab.h REQUIRED)
add_library(zor_mecab INTERFACE)
target_link_libraries(zor_mecab INTERFACE ${MECAB_LIBRARY})
target_include_directories(zor_mecab SYSTEM INTERFACE ${MECAB_INCLUDE_DIR})

# The system's libcpp-httplib is compiled, with TLS, zlib and brotli; its header declares the
# same classes only with the same defines (its .pc gives them), else the library's code writes
# past a Client made here.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(zor_httplib INTERFACE)
target_link_libraries(zor_httplib INTERFACE PkgConfig::CPP_HTTPLIB Threads::Threads)

# sqlite-vec: vec0.so fetched by scripts/setup into .cache/sqlite-vec, copied beside the
# binaries and found there through the $ORIGIN run path.
set(ZOR_VEC0_SOURCE ${CMAKE_SOURCE_DIR}/.cache/sqlite-vec/vec0.so)
if(NOT EXISTS ${ZOR_VEC0_SOURCE})
  message(FATAL_ERROR "vec0.so missing at ${ZOR_VEC0_SOURCE}: run scripts/setup")
endif()
file(MAKE_DIRECTORY ${ZOR_RUNTIME_DIR})
configure_file(${ZOR_VEC0_SOURCE} ${ZOR_RUNTIME_DIR}/vec0.so COPYONLY)
# Linked by file name, so the binaries record "vec0.so" (it has no SONAME) and find it beside them.
add_library(zor_sqlite_vec INTERFACE)
target_link_options(zor_sqlite_vec INTERFACE "-L${ZOR_RUNTIME_DIR}" "-Wl,--no-as-needed" "-l:vec0.so"
                    "-Wl,--as-needed")

# The Secret Service client of the credential store.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# The window shell: GTK 3 and WebKitGTK 4.1 (src/platform only).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# SHA-256 of the project settings files this program wrote (libcrypto).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# Notification sounds, desktop notifications, fonts and the file manager's D-Bus call.
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0)
pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# The tray icon: an AppIndicator on the StatusNotifier protocol (src/platform only).
pkg_check_modules(AYATANA_APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

# The updater's signature check (minisign's Ed25519 signatures).
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
