/*
 * Turns a SAT>IP server's UPnP device description into a TUPnPServer record.
 * FetchDeviceDescription checks the announced location and points it at the sender's host. It
 * downloads at most kMaxDescriptionSize bytes through libcurl, with Collect as the write callback,
 * and passes the body to ParseDeviceDescription. That reads a few children of the first device
 * element with pugixml, matching element names without their namespace prefix, so "upnp:device"
 * and "device" count alike.
 */
#include "network/DeviceDescription.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <pugixml.hpp>

#include "core/Log.h"
#include "core/Text.h"

namespace vantoro::network {

namespace {

// An element's name without its namespace prefix.
std::string_view LocalName(const char* name) {
  std::string_view n(name);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Returns the trimmed text of the first element child whose local name matches, or an empty string
// when there is none, so a missing field and an empty one look the same to callers.
std::string ChildText(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element && LocalName(child.name()) == name)
      return std::string(core::Trim(child.child_value()));
  return {};
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl write callback for a chunk of size*count bytes. Returning fewer bytes than given, here
// 0, makes curl abort with a write error, so a body growing past kMaxDescriptionSize fails the
// fetch rather than being cut short.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kMaxDescriptionSize) return 0;  // ends the transfer
  body->append(data, n);
  return n;
}

// call_once runs curl_global_init exactly once whichever thread fetches first; later callers wait
// until it has finished.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<TUPnPServer> ParseDeviceDescription(std::string_view xml) {
  pugi::xml_document doc;
  // No document type declarations: nothing in the text is expanded.
  const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  if (xml.size() > kMaxDescriptionSize || !doc.load_buffer(xml.data(), xml.size(), options)) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  pugi::xml_node device;
  // Only direct children of the root are searched; the first element named device wins.
  for (const pugi::xml_node child : root.children())
    if (child.type() == pugi::node_element && LocalName(child.name()) == "device") {
      device = child;
      break;
    }
  if (!device) return std::nullopt;
  TUPnPServer s;
  s.FriendlyName = ChildText(device, "friendlyName");
  const auto port = core::ParseInt32(ChildText(device, "X_RTSPPort"));
  // A missing, unparsable or out-of-range X_RTSPPort falls back to 554: "0" or "70000" give 554,
  // "8554" gives 8554.
  s.RTSPPort = port && *port > 0 && *port < 65536 ? static_cast<uint16_t>(*port) : 554;
  s.ModelName = ChildText(device, "modelName");
  s.PresentationURL = ChildText(device, "presentationURL");
  s.Manufacturer = ChildText(device, "manufacturer");
  s.UDN = ChildText(device, "UDN");
  return s;
}

std::optional<TUPnPServer> FetchDeviceDescription(const std::string& location, const std::string& sender) {
  GlobalInit();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  const bool http = core::EqualsIgnoreCase(scheme, "http");
  curl_free(scheme);
  if (!http) return std::nullopt;
  // Whatever host the location names, the description comes from the
  // server that announced it.
  if (curl_url_set(url.get(), CURLUPART_HOST, sender.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Passing nullptr clears a URL part in libcurl, so credentials written into the location are not
  // sent to the sender.
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  std::string body;
  // The handle reads the URL object directly, so url must outlive curl_easy_perform; curl is
  // declared later and is destroyed first.
  curl_easy_setopt(curl.get(), CURLOPT_CURLU, url.get());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kDescriptionTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // A transport error is logged in preference to the status. Any status but 200 ends the fetch,
  // including a redirect, which is not followed.
  if (result != CURLE_OK || status != 200) {
    core::AppLog().LogText(1, "TUPnPThread", "Description",
                           location + ": " + (result != CURLE_OK ? curl_easy_strerror(result) : "status " + std::to_string(status)));
    return std::nullopt;
  }
  return ParseDeviceDescription(body);
}

}  // namespace vantoro::network
