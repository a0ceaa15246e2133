# quorin_web_assets(<target>): builds the web UI (npm run build in web/) and embeds web/dist as the
# brotli asset table, a static library <target> with the generated table source.
# With QUORIN_BUILD_WEB=OFF the existing web/dist is embedded as it is.
find_program(QUORIN_NODE node REQUIRED)
find_program(QUORIN_NPM npm REQUIRED)

function(quorin_web_assets target)
  set(web_dir ${PROJECT_SOURCE_DIR}/web)
  set(dist_stamp ${CMAKE_CURRENT_BINARY_DIR}/web_dist.stamp)
  set(table_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated_web_assets.cpp)
  # Build settings the web UI compiles in; a change rebuilds it.
  string(REPLACE ";" "," QUORIN_CALL_HOSTS_WEB "${QUORIN_CALL_HOSTS}")
  string(REPLACE ";" "," workspace_storage_hosts "${QUORIN_WORKSPACE_STORAGE_WEB_HOSTS}")
  # One setting serves both sides: the pages the web UI opens (support, workspace administration) lie on
  # the web domain the opener's scope admits.
  set(web_settings "VITE_QUORIN_REALTIME_DOMAIN=${QUORIN_REALTIME_XMPP_DOMAIN}"
    "VITE_QUORIN_WEB_DOMAIN=${QUORIN_CSP_WEB_DOMAIN}"
    "VITE_QUORIN_DOCUMENTS_BASE=${QUORIN_DOCUMENTS_BASE}"
    "VITE_QUORIN_WORKSPACE_API_BASE=${QUORIN_WORKSPACE_API_BASE}"
    "VITE_QUORIN_WORKSPACE_STORAGE_HOSTS=${workspace_storage_hosts}"
    "VITE_QUORIN_CALL_HOSTS=${QUORIN_CALL_HOSTS_WEB}"
    "VITE_QUORIN_MOBILE_SOURCE_CHANNEL=${QUORIN_MOBILE_API_SOURCE_CHANNEL}"
    "VITE_QUORIN_MESSENGER_SOURCE_CHANNEL=${QUORIN_MESSENGER_API_SOURCE_CHANNEL}"
    "VITE_QUORIN_APP_VERSION=${PROJECT_VERSION}")
  set(web_settings_file ${CMAKE_CURRENT_BINARY_DIR}/web_build_settings.txt)
  file(CONFIGURE OUTPUT ${web_settings_file} CONTENT "${web_settings}\n")
  if(QUORIN_BUILD_WEB)
    file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS
      ${web_dir}/src/* ${web_dir}/public/*)
    list(FILTER web_inputs EXCLUDE REGEX "\\.test\\.(ts|tsx)$")
    list(APPEND web_inputs ${web_dir}/index.html ${web_dir}/package-lock.json ${web_dir}/package.json
      ${web_dir}/vite.config.ts ${web_dir}/tsconfig.json)
    add_custom_command(OUTPUT ${dist_stamp}
      COMMAND ${CMAKE_COMMAND} -E env ${web_settings} ${QUORIN_NPM} run --silent build
      COMMAND ${CMAKE_COMMAND} -E touch ${dist_stamp}
      WORKING_DIRECTORY ${web_dir}
      DEPENDS ${web_inputs} ${web_settings_file}
      COMMENT "Building the web UI"
      USES_TERMINAL VERBATIM)
  else()
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${web_dir}/dist/*)
    add_custom_command(OUTPUT ${dist_stamp}
      COMMAND ${CMAKE_COMMAND} -E touch ${dist_stamp}
      DEPENDS ${dist_files})
  endif()
  add_custom_command(OUTPUT ${table_cpp}
    COMMAND ${QUORIN_NODE} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.mjs ${web_dir}/dist ${table_cpp}
    DEPENDS ${dist_stamp} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.mjs
    COMMENT "Embedding web/dist"
    VERBATIM)
  add_library(${target} STATIC ${table_cpp})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
