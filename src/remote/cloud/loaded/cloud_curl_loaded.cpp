// libcurl as a shared library, opened at the first request.
#include "base/library.h"
#include "remote/cloud/cloud_curl.h"

namespace nolt::cloud {

curlLibrary LoadCurl() {
  curlLibrary l;
  SharedLibrary so("libcurl.so.4");
  if (!so.Error().empty()) {
    l.error = so.Error();
    return l;
  }
  so.Bind(l.globalInit, "curl_global_init");
  so.Bind(l.easyInit, "curl_easy_init");
  so.Bind(l.easyCleanup, "curl_easy_cleanup");
  so.Bind(l.setopt, "curl_easy_setopt");
  so.Bind(l.getinfo, "curl_easy_getinfo");
  so.Bind(l.strerror, "curl_easy_strerror");
  so.Bind(l.free, "curl_free");
  so.Bind(l.multiInit, "curl_multi_init");
  so.Bind(l.multiCleanup, "curl_multi_cleanup");
  so.Bind(l.multiAdd, "curl_multi_add_handle");
  so.Bind(l.multiRemove, "curl_multi_remove_handle");
  so.Bind(l.multiPerform, "curl_multi_perform");
  so.Bind(l.multiPoll, "curl_multi_poll");
  so.Bind(l.multiWakeup, "curl_multi_wakeup");
  so.Bind(l.multiInfoRead, "curl_multi_info_read");
  so.Bind(l.slistAppend, "curl_slist_append");
  so.Bind(l.slistFreeAll, "curl_slist_free_all");
  so.Bind(l.url, "curl_url");
  so.Bind(l.urlCleanup, "curl_url_cleanup");
  so.Bind(l.urlGet, "curl_url_get");
  so.Bind(l.urlSet, "curl_url_set");
  if (!so.Found()) l.error = "libcurl: нет нужных функций";
  return l;
}

}  // namespace nolt::cloud
