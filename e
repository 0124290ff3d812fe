Read output (holding) register failed: Target device failed to respond
