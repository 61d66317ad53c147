// The page side of the command bridge, injected into every page before its
// own scripts run. Only JSON text crosses the bridge.
//
//   window.__PELU__.label                  the window's label ("main", "flyout", ...)
//   window.__PELU__.invoke(cmd, args)      -> Promise of the command's answer;
//                                             rejects with the error value
//   window.__PELU__.listen(event, handler) -> function that removes the listener;
//                                             handler({ event, payload })
//   window.__PELU__.onDrawRequest(handler) -> function that removes it; the
//                                             window's request to be told when
//                                             the page has drawn what it shows
//                                             now: handler(request), also for a
//                                             request that came before
//   window.__PELU__.drawn(request, size)   reports the request drawn, its frame
//                                             laid out at size { width, height }
//                                             (the window's size now if none)
//
// The native side answers by calling __PELU__._reply(id, ok, value) and
// delivers events with __PELU__._event(event, payload). A page emits events
// with invoke("plugin:event|emit", { event, payload }) or
// invoke("plugin:event|emit_to", { target, event, payload }).
(function () {
  if (window.__PELU__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;
  let drawRequest = 0;
  let drawHandler = null;
  const post = (message) => window.webkit.messageHandlers.pelu.postMessage(JSON.stringify(message));
  Object.defineProperty(window, "__PELU__", {
    value: Object.freeze({
      label: "__PELU_LABEL__",
      invoke(cmd, args) {
        return new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          try {
            post({ id, cmd: String(cmd), args: args === undefined ? {} : args });
          } catch (error) {
            pending.delete(id);
            reject(String(error));
          }
        });
      },
      listen(event, handler) {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        return () => {
          const forEvent = listeners.get(event);
          if (forEvent) forEvent.delete(id);
        };
      },
      onDrawRequest(handler) {
        drawHandler = handler;
        if (drawRequest) handler(drawRequest);
        return () => {
          if (drawHandler === handler) drawHandler = null;
        };
      },
      drawn(request, size) {
        try {
          // With the size laid out at: a frame laid out before the window
          // took its size is not the one it shows.
          const width = size && typeof size.width === "number" ? size.width : window.innerWidth;
          const height = size && typeof size.height === "number" ? size.height : window.innerHeight;
          post({ id: 0, cmd: "__pelu_drawn", args: { request, width, height } });
        } catch (error) {
          console.error(error);
        }
      },
      _drawRequest(request) {
        drawRequest = request;
        if (drawHandler) drawHandler(request);
      },
      _reply(id, ok, value) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        (ok ? call.resolve : call.reject)(value);
      },
      _event(event, payload) {
        const forEvent = listeners.get(event);
        if (!forEvent) return;
        for (const handler of Array.from(forEvent.values())) {
          try {
            handler({ event, payload });
          } catch (error) {
            console.error(error);
          }
        }
      },
    }),
    writable: false,
    configurable: false,
  });
})();
