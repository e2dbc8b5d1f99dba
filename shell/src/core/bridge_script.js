// The page-side door to the command bridge, given to every frame before any page script runs.
// The shell calls this function with the name of the backend's native function, the invoke key
// and the name of the global it defines. The key lives only in this closure, and the native
// function is captured here, so a page that replaces globals later cannot reroute the shell's
// own calls.
(function (bridgeFunction, key, internalsName) {
  "use strict";
  var ipc = window[bridgeFunction];
  if (typeof ipc !== "function" || window[internalsName]) return;
  var stringify = JSON.stringify;
  var callbacks = new Map();
  var next = 1;
  Object.defineProperty(window, internalsName, {
    value: Object.freeze({
      invoke: function (cmd, args) {
        return new Promise(function (resolve, reject) {
          ipc(stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key: key }),
              resolve, reject);
        });
      },
      transformCallback: function (callback) {
        var id = next++;
        callbacks.set(id, callback);
        return id;
      },
      runCallback: function (id, payload) {
        var callback = callbacks.get(id);
        if (callback) callback(payload);
      }
    })
  });
})
