// placeholder so the simulator library is never empty
