# Embedded front-end asset table: the front end (frontend/, TypeScript and
# React) is type-checked and built by Vite into frontend/dist, and packed into a generated source file
# (Brotli-compressed bytes plus script hash sources) by the host tool
# orvane_asset_packer. ORVANE_ASSET_TABLE_SOURCE names that file; it is
# compiled into orvane_window.

find_program(ORVANE_NODE_PROGRAM node REQUIRED)

add_executable(orvane_asset_packer ${CMAKE_SOURCE_DIR}/tools/asset_packer/main.cpp)
target_compile_options(orvane_asset_packer PRIVATE ${ORVANE_WARNINGS})
target_link_libraries(orvane_asset_packer PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# A new or removed front-end file re-runs the configure step, so the list
# below is always complete. The packages come from frontend/node_modules,
# which scripts/setup installs with npm ci (scripts/build too when it is
# missing); the build fetches nothing.
file(GLOB_RECURSE ORVANE_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/frontend/src/*
  ${CMAKE_SOURCE_DIR}/frontend/public/*)
list(APPEND ORVANE_FRONTEND_SOURCES
  ${CMAKE_SOURCE_DIR}/frontend/index.html
  ${CMAKE_SOURCE_DIR}/frontend/vite.config.ts
  ${CMAKE_SOURCE_DIR}/frontend/tsconfig.json
  ${CMAKE_SOURCE_DIR}/frontend/package.json
  ${CMAKE_SOURCE_DIR}/frontend/package-lock.json)
set(ORVANE_FRONTEND_MODULES ${CMAKE_SOURCE_DIR}/frontend/node_modules)

set(ORVANE_FRONTEND_DIST ${CMAKE_SOURCE_DIR}/frontend/dist)
set(ORVANE_ASSET_TABLE_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

add_custom_command(
  OUTPUT ${ORVANE_ASSET_TABLE_SOURCE}
  COMMAND ${ORVANE_NODE_PROGRAM} ${ORVANE_FRONTEND_MODULES}/typescript/bin/tsc --noEmit -p .
  COMMAND ${ORVANE_NODE_PROGRAM} ${ORVANE_FRONTEND_MODULES}/vite/bin/vite.js build --logLevel warn
  COMMAND $<TARGET_FILE:orvane_asset_packer> ${ORVANE_FRONTEND_DIST} ${ORVANE_ASSET_TABLE_SOURCE}
  DEPENDS
    ${ORVANE_FRONTEND_SOURCES}
    orvane_asset_packer
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend
  COMMENT "Building and packing the front end"
  VERBATIM)
