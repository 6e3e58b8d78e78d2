// The page's client of the window shell's command bridge.
//
//   invoke(cmd, args)     -> Promise: resolves with the command's value, rejects
//                            with its error (a CommandError object or a string)
//   listen(name, handler) -> unlisten function; handler gets {event, payload}
//   new Channel(onmessage)   a streaming channel; pass it as a command argument
//                            (it travels as its numeric id)
//
// Calls leave as window messages carrying JSON text; the shell's relay (a
// script of its own, present only in the top frame of the application's pages)
// forwards them to the native side. Answers, events and channel messages come
// back through window.__orvaneBridge, in the order the shell sent them; each
// value arrives as JSON text.

const pendingCalls = new Map();
let nextCallId = 1;

const eventListeners = new Map();

const openChannels = new Map();
let nextChannelId = 1;

function parseOrReport(text, what) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch (error) {
    return { ok: false, error: `Orvane received an unreadable ${what}: ${error}` };
  }
}

const receiver = Object.freeze({
  answer(callId, resolved, text) {
    const call = pendingCalls.get(callId);
    // Every call settles once: a second answer, or one meant for a call of an
    // earlier page, finds nothing here.
    if (!call) return;
    pendingCalls.delete(callId);
    const parsed = parseOrReport(text, "reply");
    if (!parsed.ok) call.reject(parsed.error);
    else if (resolved) call.resolve(parsed.value);
    else call.reject(parsed.value);
  },
  event(name, text) {
    const handlers = eventListeners.get(name);
    if (!handlers || handlers.size === 0) return;
    const parsed = parseOrReport(text, "event");
    if (!parsed.ok) {
      console.error(parsed.error);
      return;
    }
    for (const handler of [...handlers]) {
      try {
        handler({ event: name, payload: parsed.value });
      } catch (error) {
        console.error(error);
      }
    }
  },
  channel(channelId, text) {
    const channel = openChannels.get(channelId);
    if (!channel) return;
    const parsed = parseOrReport(text, "channel message");
    if (!parsed.ok) {
      console.error(parsed.error);
      return;
    }
    channel.onmessage(parsed.value);
  },
});

if (!Object.prototype.hasOwnProperty.call(window, "__orvaneBridge")) {
  Object.defineProperty(window, "__orvaneBridge", { value: receiver });
}

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextCallId++;
    let text;
    try {
      // Channels turn into their ids here (Channel.toJSON).
      text = JSON.stringify({ id, cmd, args });
    } catch (error) {
      reject(`Orvane could not send "${cmd}": ${error}`);
      return;
    }
    pendingCalls.set(id, { resolve, reject });
    // The id also travels outside the text: a call whose text the shell cannot
    // read is still rejected under it.
    window.postMessage({ orvaneCall: text, orvaneCallId: id }, "*");
  });
}

export function listen(name, handler) {
  let handlers = eventListeners.get(name);
  if (!handlers) {
    handlers = new Set();
    eventListeners.set(name, handlers);
  }
  handlers.add(handler);
  return () => {
    handlers.delete(handler);
  };
}

export class Channel {
  constructor(onmessage = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    openChannels.set(this.id, this);
  }

  // Messages that arrive after close are dropped.
  close() {
    openChannels.delete(this.id);
  }

  toJSON() {
    return this.id;
  }
}
