// Waits for the simulated app of an end-to-end session: resolves once something accepts
// connections on `socket`, and fails after a minute of nothing.
import { connect } from "node:net";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function socketAnswers(socket) {
    for (let i = 0; i < 600; i++) {
        const answered = await new Promise((resolve) => {
            const probe = connect(socket, () => {
                probe.destroy();
                resolve(true);
            });
            probe.on("error", () => resolve(false));
        });
        if (answered) return;
        await sleep(100);
    }
    throw new Error("the simulated app did not start");
}
