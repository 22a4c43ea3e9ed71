#include "player/page_scripts.h"

#include <cstdio>

#include "platform/script_literal.h"
#include "themes/theme_properties.h"

namespace {

constexpr const char* kPageScript = R"JS((function(){
  var w = window.chrome && window.chrome.webview;
  if (!w || typeof w.postMessage !== 'function') return;
  function post(tag, msg) { try { w.postMessage(tag + '|' + msg); } catch (_) {} }
  function text(x) { try { return String(x); } catch (_) { return '?'; } }
  window.addEventListener('error', function(e) {
    post('ERR', text(e && e.message) + ' @ ' + ((e && e.filename) || '?') + ':' + ((e && e.lineno) || 0));
  });
  window.addEventListener('unhandledrejection', function(e) {
    var r = e ? e.reason : undefined;
    post('REJ', (r && r.message) ? text(r.message) : text(r));
  });
  var ownError = console.error;
  console.error = function() {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(text(arguments[i]));
    post('CON', parts.join(' '));
    return ownError.apply(console, arguments);
  };
  document.addEventListener('DOMContentLoaded', function() {
    post('DCL', 'sz=' + window.innerWidth + 'x' + window.innerHeight + ' dpr=' + window.devicePixelRatio);
  });
  var css = 'html,body{overflow:hidden!important;margin:0!important;padding:0!important;}::-webkit-scrollbar{display:none!important;width:0!important;height:0!important}';
  function ensure() {
    try {
      if (!document.head || document.getElementById('__kvs_ns')) return;
      var s = document.createElement('style');
      s.id = '__kvs_ns';
      s.textContent = css;
      document.head.appendChild(s);
    } catch (_) {}
  }
  ensure();
  try { new MutationObserver(ensure).observe(document, { childList: true, subtree: true }); } catch (_) {}
})();)JS";

const char* kDefaultsPrefix =
    "(function(defs){var t=0;function go(){if(typeof window.livelyPropertyListener==='function'){for(var k in "
    "defs){try{window.livelyPropertyListener(k,defs[k]);}catch(e){console.error('livelyProp err "
    "'+k,e);}}}else if(t++<60){setTimeout(go,100);}}go();})(";

}  // namespace

std::string EscapeForScriptString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 / U+2029 end a line in older script engines.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string BuildPageHookCall(const std::string& hook, const std::string& text) {
    return "if(typeof " + hook + "==='function') " + hook + "(\"" + EscapeForScriptString(text) + "\");";
}

std::string BuildPageHookNullCall(const std::string& hook) {
    return "if(typeof " + hook + "==='function') " + hook + "(null);";
}

std::string BuildVolumeScript(int volume) {
    const int v = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
    // volume / 100.0 with six decimals, independent of the locale.
    char buf[160];
    snprintf(buf, sizeof buf, "document.querySelectorAll('video,audio').forEach(function(e){e.volume=%d.%06d;});",
             v / 100, (v % 100) * 10000);
    return buf;
}

std::string BuildThemeDefaultsObject(const std::vector<ThemeProperty>& props) {
    std::string out = "{";
    bool first = true;
    for (const ThemeProperty& p : props) {
        std::string lit = PropertyScriptLiteral(p, '"');
        if (lit.empty()) continue;
        if (!first) out += ',';
        first = false;
        out += ScriptStringLiteral(p.name);
        out += ':';
        out += lit;
    }
    out += '}';
    return out;
}

std::string BuildThemeDefaultsScript(const std::string& objectText) {
    return std::string(kDefaultsPrefix) + objectText + ");";
}

const std::string& WallpaperPageScript() {
    static const std::string script = kPageScript;
    return script;
}
