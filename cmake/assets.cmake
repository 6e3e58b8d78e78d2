# Embedded front-end asset table: frontend/dist packed into a generated source
# file (Brotli-compressed bytes plus script hash sources).
set(ORVANE_ASSET_TABLE_SOURCE "")
