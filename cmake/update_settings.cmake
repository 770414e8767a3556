# The update server and the key downloaded updates are verified with. Every build but a
# distribution one trusts the test key, whose secret half is testing/fakeupdates/keys/test.key;
# a distribution build must be given the maker's server and key, and refuses the test key.
set(KVR_TEST_UPDATE_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkIwN0EzN0RFRUUxRUY4NwpSV1NINytIdWZhTUh1OTZDQkVLNDRjYU1PdFlUZ2t4dkhnQkdqVnlhb3ZrZ0NxMk1WcUpFZXRiawo=")
set(KVR_UPDATE_BASE_URL "" CACHE STRING "Update server base URL (https, no trailing slash)")
set(KVR_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Update-signing key of a distribution build: the base64 of a minisign public-key file")

if(KELVARO_DISTRIBUTION)
  if(KVR_UPDATE_PUBLIC_KEY STREQUAL "")
    message(FATAL_ERROR "A distribution build needs the update-signing key: -DKVR_UPDATE_PUBLIC_KEY=<base64 of the minisign public-key file>")
  endif()
  if(KVR_UPDATE_PUBLIC_KEY STREQUAL KVR_TEST_UPDATE_KEY)
    message(FATAL_ERROR "A distribution build cannot trust the test update key")
  endif()
  if(NOT KVR_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "KVR_UPDATE_PUBLIC_KEY is not base64")
  endif()
  if(NOT KVR_UPDATE_BASE_URL MATCHES "^https://[^/]")
    message(FATAL_ERROR "A distribution build needs an https update server: -DKVR_UPDATE_BASE_URL=https://…")
  endif()
  set(KVR_BUILD_UPDATE_KEY "${KVR_UPDATE_PUBLIC_KEY}")
else()
  set(KVR_BUILD_UPDATE_KEY "${KVR_TEST_UPDATE_KEY}")
endif()
