// libcurl linked into the program.
#include "remote/cloud/cloud_curl.h"

namespace nolt::cloud {

curlLibrary LoadCurl() {
  curlLibrary l;
  l.globalInit = &::curl_global_init;
  l.easyInit = &::curl_easy_init;
  l.easyCleanup = &::curl_easy_cleanup;
  l.setopt = &::curl_easy_setopt;
  l.getinfo = &::curl_easy_getinfo;
  l.strerror = &::curl_easy_strerror;
  l.free = &::curl_free;
  l.multiInit = &::curl_multi_init;
  l.multiCleanup = &::curl_multi_cleanup;
  l.multiAdd = &::curl_multi_add_handle;
  l.multiRemove = &::curl_multi_remove_handle;
  l.multiPerform = &::curl_multi_perform;
  l.multiPoll = &::curl_multi_poll;
  l.multiWakeup = &::curl_multi_wakeup;
  l.multiInfoRead = &::curl_multi_info_read;
  l.slistAppend = &::curl_slist_append;
  l.slistFreeAll = &::curl_slist_free_all;
  l.url = &::curl_url;
  l.urlCleanup = &::curl_url_cleanup;
  l.urlGet = &::curl_url_get;
  l.urlSet = &::curl_url_set;
  return l;
}

}  // namespace nolt::cloud
