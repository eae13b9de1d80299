/*
 * Builds the page that shows a layout and decides what that page may load. Document scans the
 * layout for script elements with an integrity value, writes their URLs into a content-security
 * policy, and joins policy, theme, helper scripts and layout into an inner document, which it
 * escapes into the srcdoc of a sandboxed frame. The pinned URLs go back in the LayoutPage along
 * with the HTML, so AllowedLayoutRequest decides on the same set the policy was written from.
 * LayoutResource answers for the icon script that Document adds itself.
 */
#include "preview/preview_page.h"

#include <optional>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "preview/preview_vendor.h"
#include "remote/cloud/cloud_url.h"

namespace nolt::preview {
namespace {

// Document writes this path into the icon script's src and LayoutResource compares requests with
// it, so both sides change together. It starts with a slash because it is appended straight to
// kPrivateOrigin.
constexpr std::string_view kIconPath = "/vendor/lucide/lucide.min.js";

// [SECTION] The inner page's pieces

constexpr std::string_view kTheme = R"CSS(<style>
:root{--background:light-dark(#f5f8fc,#0a1b2d);--foreground:light-dark(#0a1b2d,#eaf2fa);--card:light-dark(#f2f6fb,#12263d);--card-foreground:var(--foreground);--muted:var(--card);--muted-foreground:light-dark(#52677e,#aac0d6);--border:light-dark(#dce6f0,#24405e);--primary:light-dark(#1376cb,#00baff);--primary-foreground:light-dark(#fff,#0a1b2d);--popover:var(--card);--popover-foreground:var(--foreground);--font-size-base:15px;--viz-series-1:#4d9de0;--viz-series-2:#45b77c;--viz-series-3:#e1a044;--viz-series-4:#ad80db;--viz-series-5:#e87987;--viz-series-6:#48bac2}
*,*::before,*::after{box-sizing:border-box}
body{margin:0;padding:16px;background:var(--background);color:var(--foreground);font:15px/1.5 system-ui,sans-serif;overflow-wrap:anywhere}
[hidden]{display:none!important}
button,input,textarea,select{font:inherit;color:inherit}
svg,img,canvas{max-width:100%}
button,.btn{cursor:pointer;padding:8px 12px;border:1px solid var(--border);border-radius:8px;background:var(--card);color:var(--foreground)}
button:disabled,.btn:disabled{cursor:default;opacity:.5}
.btn-primary{background:var(--primary);color:var(--primary-foreground)}
.btn-ghost{background:transparent;border-color:transparent}
.btn-block{width:100%}
.card{padding:16px;border:1px solid var(--border);border-radius:12px;background:var(--card)}
.text-muted{color:var(--muted-foreground)}.text-small{font-size:12px}.text-end{text-align:right}.text-center{text-align:center}.text-nowrap{white-space:nowrap}.text-destructive{color:#e87987}
.viz-row,.viz-controls{display:flex;flex-wrap:wrap;gap:12px;align-items:center}
.viz-grid{display:grid;gap:12px;grid-template-columns:repeat(auto-fit,minmax(min(200px,100%),1fr))}
.form-label{display:grid;gap:4px}
.form-control,.form-select{padding:8px;border:1px solid var(--border);border-radius:8px;background:var(--card);min-width:0;max-width:100%}
.form-check{display:flex;gap:8px;align-items:center}
.nav{display:flex;flex-wrap:wrap;gap:8px}.nav-link.active{background:var(--primary);color:var(--primary-foreground)}.nav-justified>*{flex:1 1 0}
.table{width:100%;border-collapse:collapse}.table th,.table td{padding:8px;border-bottom:1px solid var(--border);text-align:left}
.table-responsive{overflow-x:auto}
.viz-stat-value{font-size:28px;font-weight:600}
.viz-badge{border-radius:20px;padding:2px 8px;background:var(--card)}
.progress{height:6px;background:var(--muted);overflow:hidden}.progress-bar{height:100%;background:var(--primary)}
.viz-dotted-background{background-image:radial-gradient(var(--border) 1px,transparent 1px);background-size:16px 16px}
.cursor-interaction{cursor:pointer}
.sr-only{position:absolute;width:1px;height:1px;padding:0;margin:-1px;overflow:hidden;clip:rect(0,0,0,0);white-space:nowrap;border:0}
.nolt-variants{display:flex;gap:8px;align-items:center;padding:12px 0}
.nolt-variants select{min-width:0;max-width:70%;padding:8px;background:var(--card);color:var(--foreground)}
</style>)CSS";

constexpr std::string_view kWidgetScript = R"JS(<script>
window.openai={widgetState:null,async setWidgetState(state){this.widgetState=state;window.dispatchEvent(new CustomEvent("openai:set_globals",{detail:{globals:{widgetState:state}}}));}};
window.Tweak=class Tweak{constructor(o){o=o||{};this.container=o.container||document.body;this.onChange=o.onChange||function(){};this.el=document.createElement("details");this.el.style.padding="12px";const s=document.createElement("summary");s.textContent="Настроить макет";this.el.appendChild(s);this.container.appendChild(this.el);}
addSelect(state,prop,o){o=o||{};const label=document.createElement("label");label.className="form-label";label.style.marginTop="8px";label.appendChild(document.createTextNode(o.label===undefined?prop:o.label));const sel=document.createElement("select");sel.className="form-select";const entries=(o.options||[]).map(e=>e!==null&&typeof e==="object"?{label:String(e.label),value:e.value}:{label:String(e),value:e});for(const e of entries){const opt=document.createElement("option");opt.value=String(e.value);opt.textContent=e.label;sel.appendChild(opt);}sel.value=String(state[prop]);sel.addEventListener("change",()=>{const e=entries.find(x=>String(x.value)===sel.value);if(e){state[prop]=e.value;this.onChange();}});label.appendChild(sel);this.el.appendChild(label);return this;}};
</script>)JS";

// Goes after the layout, because the carousels are looked up once, when it runs. A carousel with
// fewer than two data-variant children is left as it is. show() wraps at both ends: with three
// variants, "previous" from 0 gives ((-1 % 3) + 3) % 3 = 2. Tab clicks are caught on the document,
// so tabs added later work too. Icons are drawn at once and again on the load event, since the
// async icon library may arrive before or after this script.
constexpr std::string_view kEnhanceScript = R"JS(<script>
(function(){
for(const c of document.querySelectorAll(".viz-carousel")){const vs=Array.from(c.children).filter(e=>e.hasAttribute("data-variant"));if(vs.length<2)continue;const bar=document.createElement("div");bar.className="nolt-variants";const prev=document.createElement("button");prev.textContent="‹";prev.setAttribute("aria-label","Предыдущий макет");const sel=document.createElement("select");sel.setAttribute("aria-label","Вариант макета");vs.forEach((v,i)=>{const o=document.createElement("option");o.value=String(i);o.textContent=v.getAttribute("data-variant");sel.appendChild(o);});const next=document.createElement("button");next.textContent="›";next.setAttribute("aria-label","Следующий макет");bar.append(prev,sel,next);c.insertBefore(bar,c.firstChild);let cur=0;const show=i=>{cur=((i%vs.length)+vs.length)%vs.length;vs.forEach((v,j)=>{v.hidden=j!==cur;});sel.value=String(cur);};prev.addEventListener("click",()=>show(cur-1));next.addEventListener("click",()=>show(cur+1));sel.addEventListener("change",()=>show(Number(sel.value)));show(0);}
document.addEventListener("click",ev=>{const t=ev.target&&ev.target.closest?ev.target.closest('[role="tab"]'):null;if(!t||t.disabled||t.getAttribute("aria-disabled")==="true")return;const list=t.closest('[role="tablist"]');if(!list)return;for(const tab of list.querySelectorAll('[role="tab"]')){const on=tab===t;tab.classList.toggle("active",on);tab.setAttribute("aria-selected",on?"true":"false");const id=tab.getAttribute("aria-controls");const panel=id?document.getElementById(id):null;if(panel)panel.hidden=!on;}});
const icons=()=>{if(window.lucide&&window.lucide.createIcons)window.lucide.createIcons({attrs:{width:18,height:18}});};
icons();const s=document.getElementById("nolt-preview-icons");if(s)s.addEventListener("load",icons);
})();
</script>)JS";

// Makes a whole HTML document fit inside a double-quoted attribute. The ampersand must be escaped
// as well: the browser undoes one level when it reads srcdoc, so a layout's own "&lt;" travels as
// "&amp;lt;" and arrives as "&lt;" again, not as a tag. One pass over the input means that the
// entities written here are not escaped a second time.
std::string escapeAttribute(std::string_view s) {
  std::string out;
  // The extra eighth is an estimate for the entities; markup with more of them just makes the
  // string grow.
  out.reserve(s.size() + s.size() / 8);
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The whitespace HTML knows, independent of the locale. Vertical tab is not in it, although
// std::isspace would accept it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Checks the form of an integrity attribute: one or more "algorithm-digest" tokens separated by
// whitespace. A single malformed token refuses the whole value, and an empty or blank value is
// refused because no token sets any. The digest itself is not compared with a script here.
bool validIntegrity(std::string_view v) {
  bool any = false;
  for (std::string_view rest = v; !rest.empty();) {
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !isSpace(rest[end])) ++end;
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    // Trailing whitespace leaves an empty token at the end; it is skipped, and the loop then stops
    // because rest is empty.
    if (token.empty()) continue;
    const size_t dash = token.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view algo = token.substr(0, dash);
    if (algo != "sha256" && algo != "sha384" && algo != "sha512") return false;
    const std::string_view digest = token.substr(dash + 1);
    // 43 is the length of a 32-byte SHA-256 digest in base64 without padding (256 bits at 6 per
    // character, rounded up). The same minimum is applied to all three algorithms.
    if (digest.size() < 43) return false;
    for (const char c : digest) {
      // Both base64 alphabets are accepted, the one with + and / and the one with - and _. The
      // cast is needed because std::isalnum is undefined for a negative char.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=' && c != '-' && c != '_')
        return false;
    }
    any = true;
  }
  return any;
}

// The script elements of a layout with src and a well-formed integrity
// value, in one pass over the text.
std::set<std::string, std::less<>> pinnedScripts(std::string_view html) {
  std::set<std::string, std::less<>> out;
  // Tag and attribute names are matched without regard to case, so the search runs over a
  // lower-cased copy.
  const std::string lower = ToLower(html);
  size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    size_t i = at + 7;
    // Moving on before the next test guarantees progress: the continue below would otherwise find
    // the same "<script" forever.
    at = i;
    // The name has to end here, so "<scripts>" is passed over while "<script>", "<script src=…"
    // and "<script/" go on.
    if (i < lower.size() && !isSpace(lower[i]) && lower[i] != '>' && lower[i] != '/') continue;
    std::string src, integrity;
    // One turn reads one attribute, with or without a value, until the ">" of the tag. A ">"
    // inside a quoted value does not end the tag, because the quoted branch jumps over the whole
    // value.
    while (i < lower.size() && lower[i] != '>') {
      while (i < lower.size() && (isSpace(lower[i]) || lower[i] == '/')) ++i;
      const size_t name_at = i;
      while (i < lower.size() && !isSpace(lower[i]) && lower[i] != '=' && lower[i] != '>' && lower[i] != '/') ++i;
      const std::string_view name = std::string_view(lower).substr(name_at, i - name_at);
      while (i < lower.size() && isSpace(lower[i])) ++i;
      std::string_view value;
      if (i < lower.size() && lower[i] == '=') {
        ++i;
        while (i < lower.size() && isSpace(lower[i])) ++i;
        if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
          const char q = lower[i++];
          const size_t end = lower.find(q, i);
          // An unclosed quote means that the tag never ends, so this element is not pinned; the
          // ones found before it stay.
          if (end == std::string::npos) return out;
          // Values are cut from the original text, not from the lower-cased copy: URL paths and
          // base64 digests depend on case.
          value = html.substr(i, end - i);
          i = end + 1;
        } else {
          const size_t v_at = i;
          while (i < lower.size() && !isSpace(lower[i]) && lower[i] != '>') ++i;
          value = html.substr(v_at, i - v_at);
        }
      } else if (name.empty()) {
        if (i < lower.size() && lower[i] != '>') ++i;  // a stray character
      }
      // The first non-empty value is kept, so a second src or integrity later in the same tag
      // cannot replace it.
      if (name == "src" && src.empty()) src = std::string(value);
      if (name == "integrity" && integrity.empty()) integrity = std::string(value);
    }
    // The search resumes after the attributes, so a "<script" written inside a quoted value is not
    // taken for a tag.
    at = i;
    // A script is pinned when all the tests agree. A URL that PolicySource cannot express is left
    // out, since the policy could not name it. The prefix test is needed as well because
    // AllowedResource also accepts data: and blob: URLs.
    if (!src.empty() && validIntegrity(integrity) && !PolicySource(src).empty() && AllowedResource(src) &&
        src.starts_with("https://")) {
      out.insert(src);
    }
  }
  return out;
}

std::string innerPolicy(const std::set<std::string, std::less<>>& pinned) {
  std::string allow;
  for (const std::string& o : AllowList()) allow += " " + o;
  std::string scripts;
  for (const std::string& s : pinned) scripts += " " + PolicySource(s);
  // Document searches the finished text for "frame-src 'none'" to derive the outer policy, so that
  // directive must keep this exact spelling.
  return "default-src 'none'; script-src 'unsafe-inline' " + std::string(kPrivateOrigin) + scripts +
         "; style-src 'unsafe-inline'" + allow + "; img-src data: blob:" + allow + "; font-src data:" + allow +
         "; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace

// Built at the first call and kept until the program ends, so callers may hold the reference. An
// entry added here takes effect in both the policy and the request check.
const std::set<std::string, std::less<>>& AllowList() {
  static const std::set<std::string, std::less<>> list = {
      "https://cdn.jsdelivr.net",    "https://unpkg.com",         "https://cdnjs.cloudflare.com",
      "https://esm.sh",              "https://fonts.googleapis.com", "https://fonts.gstatic.com",
      "https://fonts.bunny.net",
  };
  return list;
}

bool AllowedResource(std::string_view url) {
  Result<cloud::Url> u = cloud::ParseUrl(url);
  // User information is refused before the scheme is looked at, for whatever kind of URL.
  if (!u || u->HasUser) return false;
  if (u->Scheme == "data" || u->Scheme == "blob") return true;
  if (url == "about:blank" || url == "about:srcdoc") return true;
  if (u->Scheme != "https") return false;
  std::string_view host = u->Host;
  // Splits off a written port: "unpkg.com:443" is looked up as "unpkg.com", while ":8443" or an
  // empty port after the colon is refused. A host with a bracket is an IPv6 address, whose colons
  // are no port separator; it is left whole and matches nothing on the list.
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
    if (host.substr(colon + 1) != "443") return false;
    host = host.substr(0, colon);
  }
  // The whole host has to match, so a subdomain of a listed host does not pass. Host names ignore
  // case, hence the lower-casing.
  return AllowList().contains("https://" + ToLower(host));
}

std::string PolicySource(std::string_view url) {
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || c == ';' || c == ',' || c == '\'' || c == '"' || c == '?' || c == '#' ||
        c == '\\' || c == '<' || c == '>' || c == '*') {
      return {};
    }
  }
  return std::string(url);
}

// The pin is compared byte for byte with the requested URL. A data: or blob: script passes here
// and is left to the page's policy, whose script-src lists neither. The private origin is not on
// the allow-list and gets false, so LayoutResource has to be asked before this for the icon script
// to load.
bool AllowedLayoutRequest(std::string_view url, std::string_view resource_type, const LayoutPage& page) {
  if (!AllowedResource(url)) return false;
  if (resource_type == "Script" && url.starts_with("https://")) return page.pinnedScripts.contains(url);
  return true;
}

std::optional<Resource> LayoutResource(std::string_view url) {
  // The whole URL is compared, so a query, a fragment or a different case gives nothing.
  if (url != std::string(kPrivateOrigin) + std::string(kIconPath)) return std::nullopt;
  const auto& files = VendorFiles();
  const auto it = files.find("lucide/lucide.min.js");
  if (it == files.end()) return std::nullopt;
  // The body is a view into the embedded file, not a copy.
  return Resource{it->second, "text/javascript"};
}

Result<LayoutPage> Document(std::string_view layout, bool light) {
  // The limit counts bytes, and a layout of exactly kLayoutMaxBytes passes, as does an empty one.
  // Size is tested first, so an oversized input is not scanned for UTF-8.
  if (layout.size() > kLayoutMaxBytes || !ValidUtf8(layout)) {
    return Fail("макет должен содержать UTF-8 размером до 1 МБ");
  }
  const std::string scheme = light ? "light" : "dark";
  LayoutPage page;
  // The pins have to be known before the policy, which names them, can be written.
  page.pinnedScripts = pinnedScripts(layout);
  const std::string inner_policy = innerPolicy(page.pinnedScripts);
  std::string inner;
  inner.reserve(layout.size() + 16384);
  // The policy stands ahead of all styles and scripts because a policy in a meta element governs
  // only what comes after it. Another one inside the layout could narrow it further but not widen
  // it.
  inner += "<!doctype html><html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" + inner_policy + "\">";
  // The light-dark() colours of kTheme resolve by this color-scheme, so one stylesheet serves both
  // modes.
  inner += "<style>:root{color-scheme:" + scheme + "}</style>";
  inner += kTheme;
  inner += kWidgetScript;
  inner += "</head><body>";
  // The layout goes in unchanged; what it may do is limited by the policy above and by the sandbox
  // of the frame.
  inner += layout;
  // The id is the one kEnhanceScript looks up to learn when the library has loaded, so the element
  // must come before that script.
  inner += "<script async id=\"nolt-preview-icons\" src=\"" + std::string(kPrivateOrigin) + std::string(kIconPath) +
           "\"></script>";
  inner += kEnhanceScript;
  inner += "</body></html>";
  // A srcdoc document inherits the policy of the page around it and obeys its own as well. The
  // outer policy must therefore allow everything the inner one does, which is why it starts as a
  // copy and differs only in permitting a frame. The inner document still has frame-src 'none'
  // from its own policy.
  std::string outer_policy = inner_policy;
  if (const size_t at = outer_policy.find("frame-src 'none'"); at != std::string::npos) {
    // 16 is the length of "frame-src 'none'".
    outer_policy.replace(at, 16, "frame-src 'self'");
  }
  // The sandbox allows scripts but not the same origin, so the layout runs in an opaque origin and
  // cannot reach into the outer document. The whole inner document, its policy included, is
  // escaped once as the srcdoc value.
  page.html = "<!doctype html><html><head><meta charset=\"utf-8\">"
              "<meta http-equiv=\"Content-Security-Policy\" content=\"" + outer_policy + "\">"
              "<style>html,body{margin:0;width:100%;height:100%;overflow:hidden}"
              "iframe{display:block;border:0;width:100%;height:100%;color-scheme:" + scheme + "}</style>"
              "</head><body><iframe title=\"Интерактивный макет\" sandbox=\"allow-scripts\" "
              "referrerpolicy=\"no-referrer\" srcdoc=\"" + escapeAttribute(inner) + "\"></iframe></body></html>";
  return page;
}

}  // namespace nolt::preview
