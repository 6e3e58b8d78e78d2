# Embedded front-end asset table: frontend/src is built into frontend/dist
# (frontend/build.mjs, plain Node) and packed into a generated source file
# (Brotli-compressed bytes plus script hash sources) by the host tool
# orvane_asset_packer. ORVANE_ASSET_TABLE_SOURCE names that file; it is
# compiled into orvane_window.

find_program(ORVANE_NODE_PROGRAM node REQUIRED)

add_executable(orvane_asset_packer ${CMAKE_SOURCE_DIR}/tools/asset_packer/main.cpp)
target_compile_options(orvane_asset_packer PRIVATE ${ORVANE_WARNINGS})
target_link_libraries(orvane_asset_packer PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# A new or removed front-end file re-runs the configure step, so the list
# below is always complete.
file(GLOB_RECURSE ORVANE_FRONTEND_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/src/*)

set(ORVANE_FRONTEND_DIST ${CMAKE_SOURCE_DIR}/frontend/dist)
set(ORVANE_ASSET_TABLE_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

add_custom_command(
  OUTPUT ${ORVANE_ASSET_TABLE_SOURCE}
  COMMAND ${ORVANE_NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/frontend/build.mjs --out ${ORVANE_FRONTEND_DIST}
  COMMAND $<TARGET_FILE:orvane_asset_packer> ${ORVANE_FRONTEND_DIST} ${ORVANE_ASSET_TABLE_SOURCE}
  DEPENDS
    ${CMAKE_SOURCE_DIR}/frontend/build.mjs
    ${ORVANE_FRONTEND_SOURCES}
    orvane_asset_packer
  COMMENT "Building and packing the front end"
  VERBATIM)
