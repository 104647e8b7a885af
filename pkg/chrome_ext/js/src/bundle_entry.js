// The bundle's entry: the worker started in the extension's service worker,
// whose stub set the host address and the mode first.
import { runWorker } from "./worker_main.js";

runWorker(self);
