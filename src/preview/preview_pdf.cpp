/*
 * Turns a PDF held in memory into a viewer page and a loader that answers the page's requests.
 * PdfDocument checks the PDF, fills the colour scheme and origin into the viewer template and
 * returns a closure over PdfResource. The viewer's script first loads the pdf.js modules, then
 * asks for /document.json to learn the size and the number of parts, fetches the parts in order
 * and joins them before pdf.js opens the result. The PDF and the font are shared with the loader,
 * so they live as long as it does.
 */
#include "preview/preview_pdf.h"

#include "base/text/unicode.h"
#include "preview/preview_page.h"
#include "preview/preview_vendor.h"
#include "remote/cloud/cloud_url.h"

namespace nolt::preview {
namespace {

// One text for each reason PdfDocument refuses a file. It names the limit in words, so it has to
// follow kPdfMaxBytes.
constexpr std::string_view kPdfBroken = "PDF повреждён, пуст или больше 64 МБ";

// The viewer; {{SCHEME}} becomes "light" or "dark", {{ORIGIN}} the private origin.
constexpr std::string_view kViewer = R"HTML(<!doctype html>
<html lang="ru"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval' {{ORIGIN}}; connect-src {{ORIGIN}}; img-src blob: data:; font-src blob: data: {{ORIGIN}}; style-src 'unsafe-inline'; worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'">
<style>
@font-face{font-family:Inter;src:url("{{ORIGIN}}/Inter.otf")}
:root{color-scheme:{{SCHEME}};--bg:light-dark(#f5f8fc,#0b1b2e);--surface:light-dark(#e6eef6,#12263d);--fg:light-dark(#0b1b2e,#eaf2fa);--muted:light-dark(#3f5670,#a9c3dd);--line:light-dark(#dce6f0,#24405e);--accent:light-dark(#0175c2,#13b9fd)}
html,body{margin:0;width:100%;height:100%;overflow:hidden}
body{background:var(--bg);color:var(--fg);font:12px Inter,system-ui,sans-serif;display:flex;flex-direction:column}
nav{height:42px;flex:none;display:flex;align-items:center;justify-content:center;gap:8px;padding:6px 10px;border-bottom:1px solid var(--line);box-sizing:border-box}
nav button{border:0;background:transparent;color:var(--muted);font:inherit;cursor:pointer;border-radius:6px;height:28px;min-width:26px}
nav button:hover{background:var(--surface)}
nav button:disabled{opacity:.35;cursor:default}
nav button.sign{font-size:20px}
#fit{color:var(--accent);font-size:11px;white-space:nowrap}
#zoom{min-width:42px;text-align:center}
.spacer{flex:1}
#area{flex:1;overflow:auto;background:var(--surface);padding:16px 20px}
#area canvas{display:block;background:#fff;box-shadow:0 2px 10px rgba(0,0,0,.2);margin:0 auto}
#error{line-height:1.6;padding:24px;text-align:center}
#status{position:fixed;bottom:12px;left:0;right:0;text-align:center;color:var(--muted);pointer-events:none}
</style></head><body>
<nav aria-label="Управление PDF">
<button id="prev" class="sign" title="Предыдущая страница" disabled>‹</button><span id="count">0 / 0</span><button id="next" class="sign" title="Следующая страница" disabled>›</button>
<span class="spacer"></span>
<button id="out" class="sign" title="Уменьшить" disabled>−</button><span id="zoom">100 %</span><button id="in" class="sign" title="Увеличить" disabled>+</button><button id="fit" disabled>По ширине</button>
</nav>
<div id="area"><canvas id="page" hidden></canvas><div id="error" hidden><b>Не удалось открыть PDF</b><p id="reason"></p><button id="retry">Повторить</button></div></div>
<div id="status">Загружаем PDF…</div>
<script>
(function(){
const origin="{{ORIGIN}}",base=origin+"/vendor/";
const $=id=>document.getElementById(id);
let doc=null,num=1,zoom=1,serial=0,task=null,lib=null;
window.pdfState={ready:false,page:0,pages:0,zoom:1,error:null};
function controls(all){$("prev").disabled=all||num<=1;$("next").disabled=all||!doc||num>=doc.numPages;for(const id of["out","in","fit"])$(id).disabled=all||!doc;$("count").textContent=(doc?num:0)+" / "+(doc?doc.numPages:0);$("zoom").textContent=Math.round(zoom*100)+" %";}
function failWith(e){$("status").hidden=true;const reason=e&&e.name==="PasswordException"?"PDF защищён паролем. Откройте его в приложении.":(e&&e.message)||String(e);$("reason").textContent=reason;$("error").hidden=false;window.pdfState.error=reason;controls(!doc);}
async function draw(){const my=++serial;if(task){task.cancel();task=null;}$("error").hidden=true;$("status").hidden=false;controls(false);
try{const page=await doc.getPage(num);if(my!==serial)return;const area=$("area");const inner=area.clientWidth-40-40;const scale=Math.max(0.1,inner/page.getViewport({scale:1}).width)*zoom;const vp=page.getViewport({scale});
const ratio=Math.min(window.devicePixelRatio||1,2,Math.sqrt(12000000/(vp.width*vp.height)));const c=document.createElement("canvas");c.id="page";c.width=Math.max(1,Math.floor(vp.width*ratio));c.height=Math.max(1,Math.floor(vp.height*ratio));c.style.width=vp.width+"px";c.style.height=vp.height+"px";
task=page.render({canvasContext:c.getContext("2d"),viewport:vp,transform:[ratio,0,0,ratio,0,0],background:"#ffffff"});await task.promise;if(my!==serial)return;task=null;$("page").replaceWith(c);$("status").hidden=true;
window.pdfState={ready:true,page:num,pages:doc.numPages,zoom,error:null};controls(false);}catch(e){if(e&&e.name==="RenderingCancelledException")return;if(my===serial)failWith(e);}}
async function bytes(){const info=await(await fetch(origin+"/document.json")).json();const out=new Uint8Array(info.size);let at=0;for(let i=0;i<info.parts;i++){const part=new Uint8Array(await(await fetch(origin+"/document/"+i)).arrayBuffer());out.set(part,at);at+=part.length;}if(at!==info.size)throw new Error("PDF получен не полностью");return out;}
async function open(){$("error").hidden=true;$("status").hidden=false;controls(true);
try{if(!lib){lib=await import(base+"build/pdf.mjs");window.pdfjsWorker=await import(base+"build/pdf.worker.mjs");}
const data=await bytes();doc=await lib.getDocument({data,isEvalSupported:false,isImageDecoderSupported:false,useSystemFonts:true,cMapUrl:base+"cmaps/",cMapPacked:true,standardFontDataUrl:base+"standard_fonts/",iccUrl:base+"iccs/",wasmUrl:base+"wasm/"}).promise;num=1;await draw();}catch(e){failWith(e);}}
$("prev").onclick=()=>{if(num>1){num--;$("area").scrollTop=0;draw();}};
$("next").onclick=()=>{if(doc&&num<doc.numPages){num++;$("area").scrollTop=0;draw();}};
$("out").onclick=()=>{zoom=Math.max(0.5,zoom/1.25);draw();};
$("in").onclick=()=>{zoom=Math.min(4,zoom*1.25);draw();};
$("fit").onclick=()=>{zoom=1;$("area").scrollTop=0;draw();};
$("retry").onclick=()=>{if(doc)draw();else open();};
document.addEventListener("keydown",e=>{if(e.key==="ArrowRight")$("next").click();if(e.key==="ArrowLeft")$("prev").click();});
let resize=null;new ResizeObserver(()=>{clearTimeout(resize);resize=setTimeout(()=>{if(doc)draw();},100);}).observe($("area"));
open();
})();
</script></body></html>
)HTML";

// Picks the content type by file extension. The type matters to the browser: a module script with
// a type other than JavaScript is refused, and streaming compilation of WebAssembly requires
// application/wasm.
std::string typeFor(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so "a.b/file" has no extension, while
  // "build/pdf.mjs" gives ".mjs".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  const std::string ext = ToLower(path.substr(dot));
  if (ext == ".mjs" || ext == ".js") return "text/javascript";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".otf") return "font/otf";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".icc") return "application/vnd.iccprofile";
  // Other files, such as the packed .bcmap character maps of pdf.js, are read as plain bytes and
  // need no type of their own.
  return "application/octet-stream";
}

}  // namespace

// Answers from memory, and nothing for a URL it does not know. The pdf pointer is dereferenced
// without a test, so it must not be null; PdfDocument makes sure of that before it builds the
// loader.
std::optional<ServedResource> PdfResource(std::string_view url, const std::shared_ptr<const std::string>& pdf,
                                          const std::shared_ptr<const std::string>& font) {
  Result<cloud::Url> u = cloud::ParseUrl(url);
  if (!u || u->Scheme != "https" || u->HasUser || u->Host != kPrivateOrigin.substr(8) || !u->RawQuery.empty() ||
      u->ForceQuery || url.find('#') != std::string_view::npos || !u->Opaque.empty()) {
    return std::nullopt;
  }
  const std::string& path = u->Path;
  if (path == "/document.json") {
    // Division rounded up. A PDF of 2,500,000 bytes makes three parts, two of 1,048,576 bytes and
    // one of 402,848; one of exactly 1,048,576 bytes makes a single part, not a second empty one.
    const size_t parts = (pdf->size() + kPdfPartBytes - 1) / kPdfPartBytes;
    // The viewer allocates its buffer from size, requests parts 0 to parts - 1 and reports an
    // error if the bytes received do not add up to size. Both numbers must therefore agree with
    // how the parts are cut below.
    return ServedResource{std::make_shared<const std::string>("{\"size\":" + std::to_string(pdf->size()) +
                                                             ",\"parts\":" + std::to_string(parts) + "}"),
                          "application/json"};
  }
  if (path.starts_with("/document/")) {
    // 10 is the length of "/document/".
    const std::string_view n = std::string_view(path).substr(10);
    // Six digits at most keep std::stoul from throwing and the product below within a 64-bit
    // size_t. The digit test also turns away signs and spaces, which std::stoul would accept.
    if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const size_t i = std::stoul(std::string(n));
    // Refuses a part that starts at or past the end: with 2,500,000 bytes, part 3 would start at
    // 3,145,728. It also keeps substr from throwing.
    if (i * kPdfPartBytes >= pdf->size()) return std::nullopt;
    // substr shortens the last part by itself. Each answer is its own copy, so its lifetime does
    // not depend on the PDF.
    return ServedResource{std::make_shared<const std::string>(pdf->substr(i * kPdfPartBytes, kPdfPartBytes)),
                          "application/pdf"};
  }
  // The font is handed out by sharing the pointer, without a copy.
  if (path == "/Inter.otf") return ServedResource{font, "font/otf"};
  if (path.starts_with("/vendor/")) {
    const std::string_view rel = std::string_view(path).substr(8);
    // The rest of the path has to be a plain relative one. 8 above is the length of "/vendor/".
    if (rel.empty() || rel.front() == '/' || rel.find("..") != std::string_view::npos) return std::nullopt;
    const auto& files = VendorFiles();
    // The prefix confines the page to the pdf.js files: "/vendor/lucide/lucide.min.js" is looked
    // up as "pdfjs/lucide/lucide.min.js" and not found.
    const auto it = files.find("pdfjs/" + std::string(rel));
    if (it == files.end()) return std::nullopt;
    // The table holds views, while the answer owns its body through a shared pointer, hence the
    // copy.
    return ServedResource{std::make_shared<const std::string>(it->second), typeFor(rel)};
  }
  return std::nullopt;
}

// Checks only size and signature; a file that is damaged further in is accepted here, and the
// viewer shows the error when pdf.js fails to open it.
Result<PdfPage> PdfDocument(std::shared_ptr<const std::string> pdf, bool light, std::string_view font) {
  // The null test comes first because the others dereference the pointer. The signature may follow
  // other bytes but must lie wholly within the window: offset 1019 is the last that matches, since
  // 1019 + 5 = 1024. A PDF shorter than the window is searched to its end.
  if (!pdf || pdf->empty() || pdf->size() > kPdfMaxBytes ||
      std::string_view(*pdf).substr(0, kPdfSignatureWindow).find("%PDF-") == std::string_view::npos) {
    return Fail(std::string(kPdfBroken));
  }
  std::string html(kViewer);
  // Replaces each occurrence; the loop ends because the inserted word contains no placeholder. 10
  // is the length of "{{SCHEME}}", and of "{{ORIGIN}}" below.
  for (size_t at; (at = html.find("{{SCHEME}}")) != std::string::npos;) html.replace(at, 10, light ? "light" : "dark");
  // The origin appears in the viewer's policy, its font rule and its script. All of them must name
  // the host PdfResource compares with, or the page could not load its own files.
  for (size_t at; (at = html.find("{{ORIGIN}}")) != std::string::npos;) html.replace(at, 10, kPrivateOrigin);
  // The font arrives as a view that may not outlive this call, so it is copied once here and then
  // shared by all answers.
  auto face = std::make_shared<const std::string>(font);
  PdfPage page;
  page.html = std::move(html);
  // Both pointers are captured by value: the PDF and the font stay in memory until the last copy
  // of the loader is gone, even if the caller drops its own pointer.
  page.loader = [pdf, face](std::string_view url) { return PdfResource(url, pdf, face); };
  return page;
}

}  // namespace nolt::preview
