# Platform addresses and hosts of the build. They reach the code through one generated header,
# <quorin/build_settings.hpp>; release builds read nothing at run time to change them.
set(QUORIN_PUBLISHER "Quorin Labs" CACHE STRING "Package authors")
set(QUORIN_MOBILE_API_BASE "https://api.quorin.app" CACHE STRING "Mobile API base address")
set(QUORIN_MESSENGER_API_BASE "https://messenger.quorin.app" CACHE STRING "Messenger API base address")
# Call requests name the API that serves them by the first label of its host ("api", "messenger").
foreach(api MOBILE MESSENGER)
  if(NOT QUORIN_${api}_API_BASE MATCHES "^https://([a-zA-Z0-9-]+)([.:/]|$)")
    message(FATAL_ERROR "QUORIN_${api}_API_BASE must be an https address with a host name")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" QUORIN_${api}_API_SOURCE_CHANNEL)
endforeach()
set(QUORIN_WEB_SIGN_IN_BASE "https://quorin.app" CACHE STRING "Web sign-in base address")
set(QUORIN_WORKSPACE_API_BASE "https://workspaces.quorin.app" CACHE STRING "Workspace API base address")
set(QUORIN_DOCUMENTS_BASE "https://documents.quorin.app" CACHE STRING "Documents service base address")
set(QUORIN_WORKSPACE_STORAGE_HOST "workspace-files.storage.quorin-cloud.net" CACHE STRING "Workspace file storage host (download plans)")
# The web UI's check of storage addresses admits the bucket's global and two regional host spellings.
set(QUORIN_WORKSPACE_STORAGE_WEB_HOSTS
  "workspace-files.storage.quorin-cloud.net;workspace-files.storage.eu-central-1.quorin-cloud.net;workspace-files.storage-eu-central-1.quorin-cloud.net"
  CACHE STRING "Workspace file storage host names the web UI admits")
# Document downloads: https hosts of this storage bucket under this domain suffix (leading ".").
set(QUORIN_DOCUMENTS_VAULT_BUCKET "quorin-document-vault" CACHE STRING "Document-vault storage bucket name")
set(QUORIN_DOCUMENTS_STORAGE_SUFFIX ".amazonaws.com" CACHE STRING "Domain suffix of the document storage endpoints")
set(QUORIN_DOCUMENTS_STORAGE_HOST "documents-storage.quorin.app" CACHE STRING "Document download storage host")
# Upload allow-list: the platform's uploads host and the object store's buckets below its domain.
set(QUORIN_UPLOADS_HOST "uploads.quorin.app" CACHE STRING "Uploads host of presigned uploads")
set(QUORIN_STORAGE_SERVICE_DOMAIN "storage.quorin-cloud.net" CACHE STRING "Object store service domain (bucket hosts lie below it)")
set(QUORIN_STORAGE_BUCKETS "quorin-channel-media;quorin-document-vault;quorin-workspace-files" CACHE STRING
  "Object store buckets, in this order: channel media, document vault, workspace files")
set(QUORIN_UPDATE_FEED_HOST "updates.quorin.app" CACHE STRING "Update feed host")
set(QUORIN_STORE_WEB_HOST "apps.microsoft.com" CACHE STRING "Microsoft Store web host (opener scope, store migration)")
set(QUORIN_MIGRATION_FEED_HOST "updates.quorin.app" CACHE STRING "Store migration manifest host")
# Store edition of the program (Store migration check).
set(QUORIN_STORE_PRODUCT_ID "9NQRN0DSKT01" CACHE STRING "Microsoft Store product id (12 characters)")
set(QUORIN_STORE_PACKAGE_FAMILY_NAME "QuorinLabs.QuorinDesktop_3k7qm2x9v1h0a" CACHE STRING "Store package family name")
# minisign public key (base64 of the two-line key file); a test key by default.
set(QUORIN_UPDATER_PUBKEY "" CACHE STRING "Updater minisign public key (base64 of the key file)")
if(QUORIN_TESTING AND QUORIN_UPDATER_PUBKEY STREQUAL "")
  # Test builds trust the test key of tests/fixtures/updater/ (its secret key signs the fake feed).
  set(QUORIN_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjhEQkVGRTYxN0EwMzI2QgpSV1JyTXFBWDV1L2JLT3hQNzlxK3R0RUVhT0NFL0t2K3FLSnNQWVYvMzhOeW9mOUFucVpRWmFjNgo=")
endif()

# Content-security policy hosts.
set(QUORIN_CSP_STOCK_IMAGE_HOST "images.unsplash-mirror.quorin.app" CACHE STRING "")
set(QUORIN_CSP_API_DOMAIN "quorin.app" CACHE STRING "Maker's API domain (wildcard subdomains)")
# The product's web domain: the opener admits its pages (support, workspace administration), the CSP its
# subdomains, and the web UI accepts its links and names it on the sign-in card.
set(QUORIN_CSP_WEB_DOMAIN "quorin.app" CACHE STRING "Product's web domain (opener scope, CSP wildcard, web UI links)")
if(NOT QUORIN_CSP_WEB_DOMAIN MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
  message(FATAL_ERROR "QUORIN_CSP_WEB_DOMAIN must be a lower-case host name")
endif()
set(QUORIN_CSP_CLOUD_STORAGE_DOMAIN "storage.quorin-cloud.net" CACHE STRING "Cloud storage provider domain")
set(QUORIN_CSP_CDN_IMAGE_HOSTS "img1.cdn.quorin.app;img2.cdn.quorin.app;img3.cdn.quorin.app;img4.cdn.quorin.app;img5.cdn.quorin.app;img6.cdn.quorin.app" CACHE STRING "Six CDN image hosts")
set(QUORIN_CSP_CDN_MEDIA_HOST "media.cdn.quorin.app" CACHE STRING "")
set(QUORIN_CSP_VIDEO_VENDOR_MEDIA_HOST "media.videocall-vendor.quorin.app" CACHE STRING "")
set(QUORIN_CSP_WORKSPACE_BUCKET_HOST "workspace-files.storage.quorin-cloud.net" CACHE STRING "")
set(QUORIN_CSP_CHANNEL_BUCKET_HOST "channel-media.storage.quorin-cloud.net" CACHE STRING "")
# The realtime service: its XMPP domain is also the host of its secure WebSocket (the CSP admits it, the
# web UI checks session records against it).
set(QUORIN_REALTIME_XMPP_DOMAIN "realtime.quorin.app" CACHE STRING "Realtime service XMPP domain and WebSocket host")
if(NOT QUORIN_REALTIME_XMPP_DOMAIN MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
  message(FATAL_ERROR "QUORIN_REALTIME_XMPP_DOMAIN must be a lower-case host name")
endif()

# Hosts of the call-control and media services. The web UI sends call tokens only to these (https, wss),
# and the content-security policy admits them.
set(QUORIN_CALL_HOSTS "calls.quorin.app;media.calls.quorin.app" CACHE STRING "Call-control and media service hosts")
if(QUORIN_CALL_HOSTS STREQUAL "")
  message(FATAL_ERROR "QUORIN_CALL_HOSTS must name at least one host")
endif()
foreach(quorin_call_host IN LISTS QUORIN_CALL_HOSTS)
  if(NOT quorin_call_host MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
    message(FATAL_ERROR "QUORIN_CALL_HOSTS: '${quorin_call_host}' is not a lower-case host name")
  endif()
endforeach()
string(REPLACE ";" "\", \"" QUORIN_CALL_HOSTS_CXX "${QUORIN_CALL_HOSTS}")

list(LENGTH QUORIN_STORAGE_BUCKETS quorin_bucket_count)
if(NOT quorin_bucket_count EQUAL 3)
  message(FATAL_ERROR "QUORIN_STORAGE_BUCKETS must name three buckets")
endif()
string(REPLACE ";" "\", \"" QUORIN_STORAGE_BUCKETS_CXX "${QUORIN_STORAGE_BUCKETS}")
string(REPLACE ";" "\", \"" QUORIN_CSP_CDN_IMAGE_HOSTS_CXX "${QUORIN_CSP_CDN_IMAGE_HOSTS}")
set(QUORIN_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
  ${QUORIN_GENERATED_INCLUDE_DIR}/quorin/build_settings.hpp @ONLY)

add_library(quorin_build_settings INTERFACE)
target_include_directories(quorin_build_settings INTERFACE ${QUORIN_GENERATED_INCLUDE_DIR})
if(QUORIN_TESTING)
  target_compile_definitions(quorin_build_settings INTERFACE QUORIN_TESTING=1)
endif()
