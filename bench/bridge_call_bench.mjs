// Bridge call benchmark of the real app under X (run with DISPLAY set):
//   ORVANE_BOT=build-rel/orvane-bot node bench/bridge_call_bench.mjs
// Times, inside the page, get_system_info page -> host -> page against the
// floor: a script message the bridge answers at once, without the router
// (the bridge's "os" request). Rounds alternate the arms and rotate which goes
// first; each round times a batch of calls per arm. Prints min and median per
// call and their ratio. The request and reply of the floor are a few dozen
// bytes shorter than the command's (about 60 and 130 bytes of JSON); the page
// cannot pad them, since the bridge builds both.
import { printArms, sleep, startApp } from './app_session.mjs';

const app = await startApp(process.env.ORVANE_BOT ?? 'build-rel/orvane-bot');
try {
  await sleep(2000);  // let the page settle after its first screen
  const result = await app.execAsync(
    `const done = arguments[arguments.length - 1];
      const bridge = window.__ORVANE__;
      const [rounds, batch] = [arguments[0], arguments[1]];
      const arms = [
        { name: 'floor: bridge answers at once', fn: () => bridge.platform().catch(() => null), per: [] },
        { name: 'get_system_info', fn: () => bridge.invoke('get_system_info'), per: [] },
      ];
      (async () => {
        for (const arm of arms) for (let i = 0; i < 200; i++) await arm.fn();
        for (let r = 0; r < rounds; r++) {
          for (let j = 0; j < arms.length; j++) {
            const arm = arms[(r + j) % arms.length];
            const t0 = performance.now();
            for (let i = 0; i < batch; i++) await arm.fn();
            arm.per.push((performance.now() - t0) / batch);
          }
        }
        done(arms.map((a) => ({ name: a.name, per: a.per })));
      })();`,
    [40, 100],
  );
  printArms('page -> host -> page, per call (40 rounds of 100 calls per arm, interleaved)', result);
} finally {
  await app.close();
}
