# The embedded front end: builds frontend/ with its own tools (npm run build)
# and turns frontend/dist into a generated C++ source (compressed files,
# perfect-hash table, script hashes) that becomes part of pelu_core.
#
# The front-end build is required: without Node.js/npm or the installed
# packages the configuration stops here instead of embedding nothing.

set(PELU_BACKEND_URL "https://pelu-backend.invalid" CACHE STRING
  "Base URL of the hosted backend (policy connect-src, updater endpoint, front-end backend client)")
set(PELU_BACKEND_ANON_KEY "" CACHE STRING "Public anonymous key of the hosted backend (front-end build)")
set(PELU_WEBSITE_URL "https://pelu.invalid" CACHE STRING "Base URL of the product web site (sign-in return page)")
set(PELU_SUPPORT_EMAIL "support@pelu.invalid" CACHE STRING "Address that crash reports are e-mailed to")
set(PELU_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTg0NUYzQkU3QzdGMEQwRgpSV1FQRFg5OHZ2TkY2TnIrZFcwc3h5MmhoQVp2cU5qaVdxQTRyaTI2NzBzcmR6Ny8zSGRTYk1GZAo="
  CACHE STRING "Base64 of the minisign public-key file that verifies updates")

set(frontend_dir "${CMAKE_SOURCE_DIR}/frontend")
set(generated_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/app/build_settings.h.in" "${generated_dir}/app_build_settings.h" @ONLY)

find_program(PELU_NPM npm)
if(NOT PELU_NPM)
  message(FATAL_ERROR "npm was not found: the front end (frontend/) must be built to embed it into the program. "
                      "Install Node.js and npm, then run scripts/install-deps.")
endif()
if(NOT EXISTS "${frontend_dir}/node_modules/.bin/vite")
  message(FATAL_ERROR "The front end's packages are not installed (${frontend_dir}/node_modules). "
                      "Run scripts/install-deps (it runs npm ci in frontend/).")
endif()

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS
  "${frontend_dir}/src/*" "${frontend_dir}/public/*")
list(FILTER frontend_inputs EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND frontend_inputs "${frontend_dir}/index.html" "${frontend_dir}/package.json"
  "${frontend_dir}/package-lock.json" "${frontend_dir}/vite.config.ts" "${frontend_dir}/tsconfig.json")

set(frontend_stamp "${CMAKE_CURRENT_BINARY_DIR}/frontend-dist.stamp")
add_custom_command(OUTPUT "${frontend_stamp}"
  COMMAND ${CMAKE_COMMAND} -E env
          "VITE_BACKEND_URL=${PELU_BACKEND_URL}" "VITE_BACKEND_ANON_KEY=${PELU_BACKEND_ANON_KEY}"
          "VITE_WEBSITE_URL=${PELU_WEBSITE_URL}" "VITE_SUPPORT_EMAIL=${PELU_SUPPORT_EMAIL}"
          "${PELU_NPM}" run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch "${frontend_stamp}"
  WORKING_DIRECTORY "${frontend_dir}"
  DEPENDS ${frontend_inputs}
  COMMENT "Building the front end (npm run build)"
  VERBATIM)

# The generator: a host tool sharing the asset table code with the program.
add_executable(pelu_embed_assets "${CMAKE_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/assets.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/core/base64.cpp")
target_include_directories(pelu_embed_assets PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_compile_options(pelu_embed_assets PRIVATE ${PELU_WARNINGS})
target_link_libraries(pelu_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto nlohmann_json::nlohmann_json)

set(embedded_cpp "${generated_dir}/embedded_assets.cpp")
set(embedded_bin "${generated_dir}/embedded_assets.bin")
add_custom_command(OUTPUT "${embedded_cpp}" "${embedded_bin}"
  COMMAND pelu_embed_assets "${frontend_dir}/dist" "${embedded_cpp}" "${embedded_bin}"
  DEPENDS "${frontend_stamp}" pelu_embed_assets
  COMMENT "Embedding the front end"
  VERBATIM)
add_custom_target(pelu_frontend DEPENDS "${embedded_cpp}")

target_sources(pelu_core PRIVATE "${embedded_cpp}")
add_dependencies(pelu_core pelu_frontend)
target_link_libraries(pelu_core PUBLIC PkgConfig::BROTLI)
