# SQLCipher 4.5.5 amalgamation (SQLite 3.42 with page encryption), built
# statically. scripts/setup fetches it into ORVANE_SQLCIPHER_DIR and checks its
# hash; it is never committed.
set(ORVANE_SQLCIPHER_C "${ORVANE_SQLCIPHER_DIR}/src/sqlite3.c")
if(NOT EXISTS "${ORVANE_SQLCIPHER_C}")
  message(FATAL_ERROR "SQLCipher amalgamation not found at ${ORVANE_SQLCIPHER_DIR}; run scripts/setup")
endif()
add_library(orvane_sqlcipher STATIC "${ORVANE_SQLCIPHER_C}")
target_include_directories(orvane_sqlcipher SYSTEM PUBLIC "${ORVANE_SQLCIPHER_DIR}/src")
target_compile_definitions(orvane_sqlcipher PUBLIC
  SQLITE_HAS_CODEC
  SQLITE_TEMP_STORE=2)
target_compile_definitions(orvane_sqlcipher PRIVATE
  SQLCIPHER_CRYPTO_OPENSSL
  SQLITE_THREADSAFE=1
  SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_ENABLE_STAT4
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_COLUMN_METADATA
  SQLITE_DQS=0
  SQLITE_OMIT_LOAD_EXTENSION)
set_source_files_properties("${ORVANE_SQLCIPHER_C}" PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(orvane_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
set_target_properties(orvane_sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
