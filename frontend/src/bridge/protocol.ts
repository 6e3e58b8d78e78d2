// The page's side of the window shell's command bridge, as a factory over the
// two things it needs from its surroundings, so that it can be tested without
// a window.
//
// Calls leave as window messages carrying JSON text; the shell's relay (a
// script of its own, present only in the top frame of the application's
// pages) forwards them to the native side. Answers, events and channel
// messages come back through the receiver installed as
// window.__orvaneBridge, in the order the shell sent them; each value arrives
// as JSON text.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;

export interface BridgeReceiver {
  answer(callId: number, resolved: boolean, text: string): void;
  event(name: string, text: string): void;
  channel(channelId: number, text: string): void;
}

export interface BridgeHost {
  // Hands one call to the shell's relay.
  post(message: { orvaneCall: string; orvaneCallId: number }): void;
  // Installs the receiver through which the shell answers.
  install(receiver: BridgeReceiver): void;
  report(error: unknown): void;
}

export interface ChannelHandle<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  close(): void;
  toJSON(): number;
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(name: string, handler: EventHandler<T>): () => void;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => ChannelHandle<T>;
}

type Parsed = { ok: true; value: unknown } | { ok: false; error: string };

function parseOrReport(text: string, what: string): Parsed {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch (error) {
    return { ok: false, error: `Orvane received an unreadable ${what}: ${error}` };
  }
}

export function createBridge(host: BridgeHost): Bridge {
  const pendingCalls = new Map<number, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
  let nextCallId = 1;
  const eventListeners = new Map<string, Set<EventHandler<unknown>>>();
  const openChannels = new Map<number, ChannelHandle<unknown>>();
  let nextChannelId = 1;

  const receiver: BridgeReceiver = Object.freeze({
    answer(callId: number, resolved: boolean, text: string) {
      const call = pendingCalls.get(callId);
      // Every call settles once: a second answer, or one meant for a call of
      // an earlier page, finds nothing here.
      if (!call) return;
      pendingCalls.delete(callId);
      const parsed = parseOrReport(text, "reply");
      if (!parsed.ok) call.reject(parsed.error);
      else if (resolved) call.resolve(parsed.value);
      else call.reject(parsed.value);
    },
    event(name: string, text: string) {
      const handlers = eventListeners.get(name);
      if (!handlers || handlers.size === 0) return;
      const parsed = parseOrReport(text, "event");
      if (!parsed.ok) {
        host.report(parsed.error);
        return;
      }
      for (const handler of [...handlers]) {
        try {
          handler({ event: name, payload: parsed.value });
        } catch (error) {
          host.report(error);
        }
      }
    },
    channel(channelId: number, text: string) {
      const channel = openChannels.get(channelId);
      if (!channel) return;
      const parsed = parseOrReport(text, "channel message");
      if (!parsed.ok) {
        host.report(parsed.error);
        return;
      }
      try {
        channel.onmessage(parsed.value);
      } catch (error) {
        host.report(error);
      }
    },
  });
  host.install(receiver);

  function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const id = nextCallId++;
      let text: string;
      try {
        // Channels turn into their ids here (toJSON).
        text = JSON.stringify({ id, cmd, args });
      } catch (error) {
        reject(`Orvane could not send "${cmd}": ${error}`);
        return;
      }
      pendingCalls.set(id, { resolve: resolve as (value: unknown) => void, reject });
      // The id also travels outside the text: a call whose text the shell
      // cannot read is still rejected under it.
      host.post({ orvaneCall: text, orvaneCallId: id });
    });
  }

  function listen<T = unknown>(name: string, handler: EventHandler<T>): () => void {
    let handlers = eventListeners.get(name);
    if (!handlers) {
      handlers = new Set();
      eventListeners.set(name, handlers);
    }
    const added = handler as EventHandler<unknown>;
    handlers.add(added);
    return () => {
      handlers.delete(added);
    };
  }

  class Channel<T = unknown> implements ChannelHandle<T> {
    readonly id: number;
    onmessage: (message: T) => void;

    constructor(onmessage: (message: T) => void = () => {}) {
      this.id = nextChannelId++;
      this.onmessage = onmessage;
      openChannels.set(this.id, this as ChannelHandle<unknown>);
    }

    // Messages that arrive after close are dropped.
    close(): void {
      openChannels.delete(this.id);
    }

    toJSON(): number {
      return this.id;
    }
  }

  return { invoke, listen, Channel };
}
