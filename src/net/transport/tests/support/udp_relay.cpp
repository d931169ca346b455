// placeholder until the relay lands
