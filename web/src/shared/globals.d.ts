// What the core puts into every page: the window label and the loopback lane's origin with this
// document's token (a user script at document start), the command bridge (a script message handler with reply) and the event entry point it calls.
interface KinboltBridge {
  postMessage(message: { cmd: string; args: unknown }): Promise<unknown> | undefined;
}

interface Window {
  __KINBOLT_LABEL__?: string;
  __KINBOLT_LANE__?: { origin: string; token: string };
  __kinbolt_event?: (name: string, payload: unknown) => void;
  webkit?: { messageHandlers?: { kinbolt?: KinboltBridge } };
}
