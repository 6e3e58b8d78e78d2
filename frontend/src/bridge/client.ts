// The page's one connection to the window shell's command bridge:
//
//   invoke(cmd, args)     -> Promise: resolves with the command's value,
//                            rejects with its error (a CommandError object
//                            {code, message} or a string)
//   listen(name, handler) -> unlisten function; handler gets {event, payload}
//   new Channel(onmessage)   a streaming channel; pass it as a command
//                            argument (it travels as its numeric id)
//
// Built as a chunk of its own ("/assets/bridge-<hash>.js") that imports
// nothing, so that its exports keep these names. Components do not use it:
// they go through the typed commands of ./commands.
import { createBridge, type BridgeReceiver } from "./protocol";

const bridge = createBridge({
  post(message) {
    window.postMessage(message, "*");
  },
  install(receiver: BridgeReceiver) {
    if (!Object.prototype.hasOwnProperty.call(window, "__orvaneBridge")) {
      Object.defineProperty(window, "__orvaneBridge", { value: receiver });
    }
  },
  report(error) {
    console.error(error);
  },
});

export const invoke = bridge.invoke;
export const listen = bridge.listen;
export const Channel = bridge.Channel;
