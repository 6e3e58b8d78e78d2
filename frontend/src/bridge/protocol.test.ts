import { describe, expect, it, vi } from "vitest";
import { createBridge, type BridgeReceiver } from "./protocol";

// A bridge over a fake shell: it records what the page posts and hands the
// test the receiver the shell would call.
function fakeShell() {
  const posted: { orvaneCall: string; orvaneCallId: number }[] = [];
  const reported: unknown[] = [];
  let receiver: BridgeReceiver | undefined;
  const bridge = createBridge({
    post: (message) => posted.push(message),
    install: (installed) => {
      receiver = installed;
    },
    report: (error) => reported.push(error),
  });
  return { bridge, posted, reported, shell: () => receiver! };
}

async function settled(promise: Promise<unknown>) {
  return promise.then(
    (value) => ({ resolved: value }),
    (error) => ({ rejected: error }),
  );
}

describe("invoke", () => {
  it("posts the call as JSON text with its id outside the text too, and resolves with the parsed answer", async () => {
    const { bridge, posted, shell } = fakeShell();
    const reply = bridge.invoke("get_system_info", { a: [1, 2] });
    expect(posted).toHaveLength(1);
    const sent = JSON.parse(posted[0].orvaneCall);
    expect(sent).toEqual({ id: posted[0].orvaneCallId, cmd: "get_system_info", args: { a: [1, 2] } });
    shell().answer(sent.id, true, '{"appName":"Orvane"}');
    expect(await reply).toEqual({ appName: "Orvane" });
  });

  it("settles each call once, by its own id, whatever order the answers come in", async () => {
    const { bridge, posted, shell } = fakeShell();
    const first = settled(bridge.invoke("one"));
    const second = settled(bridge.invoke("two"));
    const [a, b] = posted.map((message) => message.orvaneCallId);
    expect(a).not.toBe(b);
    shell().answer(b, false, '{"code":"profile_not_found","message":"No such profile."}');
    shell().answer(a, true, "1");
    shell().answer(a, true, "2"); // a second answer finds nothing
    shell().answer(9999, true, "3"); // an id of no call (an earlier page)
    expect(await first).toEqual({ resolved: 1 });
    expect(await second).toEqual({ rejected: { code: "profile_not_found", message: "No such profile." } });
  });

  it.each([
    ["an unreadable reply to a resolved call", true],
    ["an unreadable reply to a rejected call", false],
  ])("rejects with a text of its own on %s", async (_, resolved) => {
    const { bridge, posted, shell } = fakeShell();
    const reply = settled(bridge.invoke("x"));
    shell().answer(posted[0].orvaneCallId, resolved, "{not json");
    const outcome = (await reply) as { rejected: string };
    expect(outcome.rejected).toMatch(/^Orvane received an unreadable reply: /);
  });

  it("rejects arguments that cannot become JSON without posting anything", async () => {
    const { bridge, posted } = fakeShell();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const outcome = (await settled(bridge.invoke("x", { cyclic }))) as { rejected: string };
    expect(outcome.rejected).toMatch(/^Orvane could not send "x": /);
    expect(posted).toHaveLength(0);
  });

  it("keeps text from the back end as data: markup in a reply is a plain string", async () => {
    const { bridge, posted, shell } = fakeShell();
    const reply = bridge.invoke("x");
    shell().answer(posted[0].orvaneCallId, true, JSON.stringify("<img src=x onerror=alert(1)>"));
    expect(await reply).toBe("<img src=x onerror=alert(1)>");
  });
});

describe("events", () => {
  it("delivers the parsed payload to every listener of the name until it unlistens", () => {
    const { bridge, shell } = fakeShell();
    const seen: string[] = [];
    const stop = bridge.listen<{ n: number }>("tick", ({ event, payload }) => seen.push(`a ${event} ${payload.n}`));
    bridge.listen<{ n: number }>("tick", ({ payload }) => seen.push(`b ${payload.n}`));
    bridge.listen("other", () => seen.push("other"));
    shell().event("tick", '{"n":1}');
    stop();
    shell().event("tick", '{"n":2}');
    expect(seen).toEqual(["a tick 1", "b 1", "b 2"]);
  });

  it("reports a throwing listener and an unreadable payload, and the other listeners still run", () => {
    const { bridge, shell, reported } = fakeShell();
    const seen: unknown[] = [];
    bridge.listen("tick", () => {
      throw new Error("listener fault");
    });
    bridge.listen("tick", ({ payload }) => seen.push(payload));
    shell().event("tick", "5");
    shell().event("tick", "{broken");
    expect(seen).toEqual([5]);
    expect(reported).toHaveLength(2);
    expect(String(reported[1])).toMatch(/unreadable event/);
  });
});

describe("channels", () => {
  it("travels as its id, receives its messages in order and none after close", () => {
    const { bridge, posted, shell } = fakeShell();
    const onmessage = vi.fn();
    const channel = new bridge.Channel(onmessage);
    const other = new bridge.Channel();
    expect(other.id).not.toBe(channel.id);
    void bridge.invoke("stream", { onEvent: channel });
    expect(JSON.parse(posted[0].orvaneCall).args).toEqual({ onEvent: channel.id });
    shell().channel(channel.id, '{"n":0}');
    shell().channel(channel.id, '{"n":1}');
    shell().channel(12345, '{"n":9}');
    channel.close();
    shell().channel(channel.id, '{"n":2}');
    expect(onmessage.mock.calls.map(([message]) => message)).toEqual([{ n: 0 }, { n: 1 }]);
  });
});
