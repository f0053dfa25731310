#pragma once
// Scripts of the interface's pages: the bridge object that every page of the
// application's own scheme gets before its own scripts run, and the built-in
// page shown when the build carries no interface.

namespace VeradAzud::shell {

// window.__VZ_BRIDGE__: invoke(name, args) -> Promise (resolves with the
// command's value, rejects with its error value); listen(event, cb) -> unlisten;
// channel(cb) -> "__CHANNEL__:<n>" to pass as an argument.
inline constexpr char BRIDGE_JS[] = R"JS((function () {
  if (window.__VZ_BRIDGE__) return;
  var listeners = Object.create(null);
  var channels = Object.create(null);
  var nextChannel = 1;
  function post(text) { return window.webkit.messageHandlers.vz.postMessage(text); }
  function invoke(cmd, args) {
    var msg;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      var view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                             : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      msg = JSON.stringify({ cmd: String(cmd), raw: Array.prototype.slice.call(view) });
    } else {
      msg = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    }
    return post(msg).then(function (reply) {
      var r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }
  function listen(name, cb) {
    (listeners[name] = listeners[name] || []).push(cb);
    return function () {
      var l = listeners[name] || [];
      var i = l.indexOf(cb);
      if (i >= 0) l.splice(i, 1);
    };
  }
  function emit(name, payload) {
    (listeners[name] || []).slice().forEach(function (cb) {
      try { cb({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  function channel(cb) {
    var id = nextChannel++;
    channels[id] = cb;
    return "__CHANNEL__:" + id;
  }
  function deliver(id, b64) {
    var cb = channels[id];
    if (!cb) return;
    var s = atob(b64), bytes = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    cb(bytes);
  }
  Object.defineProperty(window, "__VZ_BRIDGE__", {
    value: Object.freeze({ invoke: invoke, listen: listen, channel: channel, emit: emit, deliver: deliver }),
    writable: false, configurable: false
  });
})();)JS";

inline constexpr char BUILTIN_PAGE_HEAD[] = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>VeradAzud Server</title>
<style>body{font-family:sans-serif;margin:3em;color:#222}h1{font-weight:600}</style></head>
<body><h1>VeradAzud Server</h1>
<p>No interface is installed in this build of the server.</p>
)HTML";

// The built-in page's line on the server's state: a normal start, or
// recovery mode (followed by the reason, escaped, and BUILTIN_PAGE_RECOVERY_END).
inline constexpr char BUILTIN_PAGE_RUNNING[] =
    "<p>The server itself is running; build it with the web interface to manage the cafe here.</p>\n";
inline constexpr char BUILTIN_PAGE_RECOVERY[] =
    "<p>The server started in recovery mode: the database could not be used (";
inline constexpr char BUILTIN_PAGE_RECOVERY_END[] =
    "). Nothing is kept and no station is served until the database is mended or restored and the server "
    "is started again.</p>\n";

inline constexpr char BUILTIN_PAGE_STOP[] = R"HTML(<p>To stop the server, press Ctrl+C in the terminal it was started from, or send it SIGTERM
(<code>kill &lt;pid&gt;</code>; the pid is in <code>veradazud.pid</code> in the temporary folder).
Both close it in order: nothing is lost.</p>
)HTML";

inline constexpr char BUILTIN_PAGE_TAIL[] = "</body></html>\n";

// Only in a self-test run: exercises the bridge and reports each step in the
// page title, which the shell prints.
inline constexpr char SELFTEST_JS[] = R"JS(<script>
(function () {
  var B = window.__VZ_BRIDGE__, queue = [], seq = 0, busy = false;
  function pump() {
    if (busy || !queue.length) return;
    busy = true;
    document.title = "SELFTEST:" + (++seq) + ":" + queue.shift();
    setTimeout(function () { busy = false; pump(); }, 60);
  }
  function report(s) { queue.push(s); pump(); }
  function text(v) { return JSON.stringify(v === undefined ? null : v); }
  // The reports window, opened below, only says that its page came up with
  // the bridge.
  if (location.pathname.indexOf("reporting") >= 0) {
    B.invoke("is_debug_build").then(function (v) { report("reporting-window " + text(v)); });
    return;
  }
  B.invoke("open_reporting_window").then(function (v) { report("reply open_reporting_window " + text(v)); },
                                         function (e) { report("error open_reporting_window " + text(e)); });
  B.listen("vz-selftest", function (e) { report("event " + text(e.payload)); });
  B.listen("app-close-requested", function (e) {
    report("close-requested " + text(e.payload));
    // An external page must not replace the interface in its window.
    window.location.href = "http://127.0.0.1:47999/outside";
    setTimeout(function () { report("still-here " + location.protocol); }, 500);
  });
  B.invoke("get_app_version").then(function (v) { report("reply get_app_version " + text(v)); },
                                   function (e) { report("error get_app_version " + text(e)); });
  B.invoke("is_debug_build", { ignored: 1 }).then(function (v) { report("reply is_debug_build " + text(v)); });
  B.invoke("no_such_command").catch(function (e) { report("error no_such_command " + text(e)); });
  B.invoke("db_recovery_stage_restore", { request: 5 }).catch(function (e) { report("error stage " + text(e)); });
  setTimeout(function () { report("ready"); }, 300);
})();
</script>
)JS";

}  // namespace VeradAzud::shell
