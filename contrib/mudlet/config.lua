mpackage = "MorvaneMapper"
author = "the Morvane developers"
title = "Morvane mapper"
description = [[Draws the map of a Morvane world from the room data the server sends (GMCP Room.Info): rooms, areas, exits and terrain colours, following every move. A double click on a room walks there.]]
version = "1.0"
created = "2026-12-21"
