"use strict";
// The report's drawing: decodes the inline data (zlib-compressed grids, base64) and draws the
// map on a canvas. Text from the data is only ever set as textContent, never parsed as HTML.
(async function () {
  const data = JSON.parse(document.getElementById("kelvane-data").textContent);
  const colours = { land: "#d8c9a8", water: "#eef4f8", particle: "#1b1b1b",
    source: "#e7298a", arrow: "#3b4a5a", wind: "#0b5394" };
  const report = { kind: data.kind, drawn: 0, colours: colours, frame: 0, layer: null };
  window.kelvaneReport = report;

  async function unpack(text) {
    const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }
  function rgb(hex) {
    return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  }
  function element(tag, attributes, text) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, value);
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function shown(value) {
    if (value === null || value === undefined) return "\u2013";
    if (typeof value === "number") {
      return Number.isInteger(value) ? String(value) : String(Number(value.toPrecision(6)));
    }
    if (typeof value === "object") return JSON.stringify(value);
    return String(value);
  }

  // A link may pick what the page opens on: #frame=12, #frame=last, #layer=coast.
  const wanted = new URLSearchParams(location.hash.slice(1));
  const rows = data.rows, cols = data.cols;
  const water = await unpack(data.water);
  const colormap = await unpack(data.colormap);
  const canvas = document.getElementById("map");
  const scale = Math.max(1, Math.min(8, Math.floor(960 / cols)));
  canvas.width = cols * scale;
  canvas.height = rows * scale;
  const context = canvas.getContext("2d");
  const cells = document.createElement("canvas");
  cells.width = cols;
  cells.height = rows;
  const cellContext = cells.getContext("2d");
  const image = cellContext.createImageData(cols, rows);
  const land = rgb(colours.land), sea = rgb(colours.water);

  report.cellToPage = function (row, col) {
    const box = canvas.getBoundingClientRect();
    const inner = box.width - 2; // inside the 1px border
    return {
      x: box.left + 1 + ((col + 0.5) / cols) * inner,
      y: box.top + 1 + ((row + 0.5) / rows) * ((box.height - 2)),
    };
  };

  // The cells: land and water, with `values` (0 nothing, 1..255 on the colour scale) on top.
  function drawCells(values, onLand) {
    const pixels = image.data;
    for (let i = 0; i < rows * cols; i++) {
      const q = values ? values[i] : 0;
      let colour = water[i] ? sea : land;
      if (q > 0 && (water[i] || onLand)) {
        colour = [colormap[3 * q], colormap[3 * q + 1], colormap[3 * q + 2]];
      }
      pixels[4 * i] = colour[0];
      pixels[4 * i + 1] = colour[1];
      pixels[4 * i + 2] = colour[2];
      pixels[4 * i + 3] = 255;
    }
    cellContext.putImageData(image, 0, 0);
    context.imageSmoothingEnabled = false;
    context.drawImage(cells, 0, 0, canvas.width, canvas.height);
  }
  function drawSources(sources) {
    const size = Math.max(4, scale * 2.5);
    context.lineWidth = Math.max(1.5, scale * 0.6);
    for (const [r, c] of sources) {
      const x = (c + 0.5) * scale, y = (r + 0.5) * scale;
      context.strokeStyle = "#ffffff";
      context.lineWidth = Math.max(3, scale);
      context.beginPath();
      context.moveTo(x - size, y - size); context.lineTo(x + size, y + size);
      context.moveTo(x - size, y + size); context.lineTo(x + size, y - size);
      context.stroke();
      context.strokeStyle = colours.source;
      context.lineWidth = Math.max(1.5, scale * 0.5);
      context.stroke();
    }
  }
  function arrow(x, y, dx, dy, head) {
    const length = Math.hypot(dx, dy);
    if (length === 0) return;
    const ux = dx / length, uy = dy / length;
    context.beginPath();
    context.moveTo(x, y);
    context.lineTo(x + dx, y + dy);
    context.moveTo(x + dx, y + dy);
    context.lineTo(x + dx - head * (ux - 0.5 * uy), y + dy - head * (uy + 0.5 * ux));
    context.moveTo(x + dx, y + dy);
    context.lineTo(x + dx - head * (ux + 0.5 * uy), y + dy - head * (uy - 0.5 * ux));
    context.stroke();
  }
  function legend(title, low, high) {
    const bar = document.getElementById("legend");
    const barContext = bar.getContext("2d");
    for (let x = 0; x < 256; x++) {
      barContext.fillStyle = `rgb(${colormap[3 * x]},${colormap[3 * x + 1]},${colormap[3 * x + 2]})`;
      barContext.fillRect(x, 0, 1, bar.height);
    }
    document.getElementById("legend-title").textContent = title;
    document.getElementById("legend-low").textContent = low;
    document.getElementById("legend-high").textContent = high;
  }
  function keys(entries) {
    const list = document.getElementById("keys");
    list.replaceChildren();
    for (const [colour, text] of entries) {
      const item = element("li");
      const swatch = element("span", { class: "swatch" });
      swatch.style.background = colour;
      item.append(swatch, element("span", {}, text));
      list.append(item);
    }
  }
  function checkbox(id, text, checked, onChange) {
    const label = element("label", { for: id });
    const input = element("input", { type: "checkbox", id: id });
    input.checked = checked;
    input.addEventListener("change", onChange);
    label.append(input, document.createTextNode(text));
    document.getElementById("controls").append(label);
    return input;
  }

  // Latitude and longitude along the map's edges, and a scale bar.
  function axes() {
    const g = data.georef;
    if (!g) return;
    const ticks = (low, high) => {
      const span = high - low;
      const raw = span / 5;
      const power = Math.pow(10, Math.floor(Math.log10(raw)));
      const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
      const out = [];
      for (let v = Math.ceil(low / step) * step; v <= high + 1e-9; v += step) out.push(v);
      return { values: out, digits: Math.max(0, -Math.floor(Math.log10(step))) };
    };
    const yAxis = document.getElementById("axis-y"), xAxis = document.getElementById("axis-x");
    const lat = ticks(g.south, g.north);
    for (const v of lat.values) {
      const span = element("span", {}, `${Math.abs(v).toFixed(lat.digits)}\u00b0${v < 0 ? "S" : "N"}`);
      span.style.top = `${((g.north - v) / (g.north - g.south)) * 100}%`;
      yAxis.append(span);
    }
    const lon = ticks(g.west, g.east);
    for (const v of lon.values) {
      const span = element("span", {}, `${Math.abs(v).toFixed(lon.digits)}\u00b0${v < 0 ? "W" : "E"}`);
      span.style.left = `${((v - g.west) / (g.east - g.west)) * 100}%`;
      xAxis.append(span);
    }
    // The axis beside the map covers its height only: match it to the canvas.
    const fit = () => { yAxis.style.height = `${canvas.getBoundingClientRect().height}px`; };
    fit();
    window.addEventListener("resize", fit);
    const middle = ((g.north + g.south) / 2) * Math.PI / 180;
    const widthKm = (g.east - g.west) * 111.32 * Math.cos(middle);
    const target = widthKm / 5;
    const power = Math.pow(10, Math.floor(Math.log10(target)));
    const length = [1, 2, 5, 10].map((m) => m * power).filter((s) => s <= target).pop() || power;
    const scaleBox = document.getElementById("scale");
    scaleBox.hidden = false;
    const bar = document.getElementById("scale-bar");
    const place = () => {
      bar.style.width = `${(length / widthKm) * canvas.getBoundingClientRect().width}px`;
    };
    place();
    window.addEventListener("resize", place);
    document.getElementById("scale-label").textContent = `${length} km`;
  }

  function tables() {
    document.getElementById("summary").textContent = data.summary;
    const facts = document.querySelector("#facts tbody");
    for (const [key, value] of Object.entries(data.facts || {})) {
      if (key === "parameters" || key === "most_reached_coastal_cells") continue;
      const row = element("tr");
      row.append(element("th", { scope: "row" }, key.replaceAll("_", " ")), element("td", {}, shown(value)));
      facts.append(row);
    }
    const parameters = document.querySelector("#parameters tbody");
    for (const [key, value] of Object.entries(data.attributes)) {
      const row = element("tr");
      row.append(element("th", { scope: "row" }, key), element("td", {}, shown(value)));
      parameters.append(row);
    }
    // Links only to the files the page was written beside, by plain relative paths (the
    // writer chose and checked them); anything else is shown as text.
    const files = document.getElementById("files");
    for (const [name, href] of data.links) {
      const item = element("li");
      item.append(/^\.\/[A-Za-z0-9._~-]+$/.test(href) ? element("a", { href: href }, name) : name);
      files.append(item);
    }
  }

  async function runPage(run) {
    const frames = run.frames.length;
    const density = await unpack(run.density);
    const particles = await Promise.all(run.particles.map(unpack));
    const controls = document.getElementById("controls");
    const play = element("button", { id: "play", type: "button", "aria-pressed": "false" }, "Play");
    const slider = element("input", { type: "range", id: "frame", min: "0", max: String(frames - 1),
      value: "0", step: "1", "aria-label": "Snapshot" });
    const label = element("output", { id: "frame-label", for: "frame", "aria-live": "polite" });
    controls.append(play, slider, label);
    const show = {};
    const redraw = () => draw();
    show.density = checkbox("show-density", "density", true, redraw);
    show.particles = checkbox("show-particles", "particles", true, redraw);
    show.currents = checkbox("show-currents", "currents", false, redraw);
    show.wind = checkbox("show-wind", "wind", true, redraw);

    function draw() {
      const k = report.frame;
      const cellsAt = rows * cols;
      drawCells(show.density.checked ? density.subarray(k * cellsAt, (k + 1) * cellsAt) : null, false);
      if (show.currents.checked) {
        context.strokeStyle = colours.arrow;
        context.lineWidth = Math.max(1, scale * 0.35);
        for (const [r, c, dr, dc] of run.arrows.points) {
          arrow((c + 0.5) * scale, (r + 0.5) * scale, dc * scale, dr * scale, scale * run.arrows.spacing * 0.25);
        }
      }
      if (show.particles.checked) {
        const view = new DataView(particles[k].buffer);
        // White dots ringed in black: visible on land, water and every colour of the scale.
        const radius = Math.max(1.5, scale * 0.45);
        for (const [fill, grow] of [[colours.particle, 1], ["#ffffff", 0]]) {
          context.fillStyle = fill;
          const half = radius - (grow ? 0 : 1);
          for (let i = 0; i < run.particleCounts[k]; i++) {
            const r = view.getUint16(4 * i, true) / 65535 * rows;
            const c = view.getUint16(4 * i + 2, true) / 65535 * cols;
            context.fillRect(c * scale - half, r * scale - half, 2 * half, 2 * half);
          }
        }
      }
      drawSources(run.sources);
      if (show.wind.checked && run.wind.length === 2) {
        // The wind, one arrow in the map's top right corner (row, column components).
        const [wr, wc] = run.wind;
        const size = Math.min(canvas.width, canvas.height) * 0.08;
        const norm = Math.hypot(wr, wc) || 1;
        const x = canvas.width - size * 1.6, y = size * 1.6;
        context.fillStyle = "rgba(255,255,255,0.85)";
        context.fillRect(x - size * 1.3, y - size * 1.3, size * 2.6, size * 2.6);
        context.strokeStyle = colours.wind;
        context.lineWidth = Math.max(2, scale * 0.8);
        arrow(x - wc / norm * size, y - wr / norm * size, 2 * wc / norm * size, 2 * wr / norm * size, size * 0.6);
      }
      label.textContent = `${run.frames[k]} \u00b7 ${run.particleCounts[k]} particles`;
      report.drawn += 1;
    }
    slider.addEventListener("input", () => { report.frame = Number(slider.value); draw(); });
    let timer = null;
    play.addEventListener("click", () => {
      if (timer === null) {
        play.setAttribute("aria-pressed", "true");
        play.textContent = "Pause";
        timer = setInterval(() => {
          report.frame = (report.frame + 1) % frames;
          slider.value = String(report.frame);
          draw();
        }, 200);
      } else {
        clearInterval(timer);
        timer = null;
        play.setAttribute("aria-pressed", "false");
        play.textContent = "Play";
      }
    });
    const start = wanted.get("frame");
    if (start !== null) {
      const k = start === "last" ? frames - 1 : Number.parseInt(start, 10);
      if (Number.isInteger(k) && k >= 0 && k < frames) report.frame = k;
      slider.value = String(report.frame);
    }
    legend("smoothed density", "0", shown(run.densityTop));
    keys([["#ffffff", "particle"], [colours.source, "source"], [colours.arrow, "current"],
      [colours.wind, "wind"], [colours.water, "water"], [colours.land, "land"]]);
    draw();
  }

  async function ensemblePage(ensemble) {
    const layers = {};
    for (const [name, packed] of Object.entries(ensemble.layers)) layers[name] = await unpack(packed);
    const names = {
      probability_any: `Probability of contamination at any ${ensemble.clock ? "time" : "step"}`,
      probability_end: "Probability of contamination at the end",
      arrival_low: `First arrival, ${shown(ensemble.percentile)}th percentile of the members`,
      coast: "Probability that each coastal cell is hit",
    };
    const controls = document.getElementById("controls");
    const label = element("label", { for: "layer" }, "Show ");
    const select = element("select", { id: "layer" });
    for (const [value, text] of Object.entries(names)) select.append(element("option", { value: value }, text));
    label.append(select);
    controls.append(label);
    function draw() {
      report.layer = select.value;
      drawCells(layers[select.value], false);
      drawSources(ensemble.sources);
      if (select.value === "arrival_low" && ensemble.clock) {
        const way = ensemble.clock.backward ? "before" : "after";
        legend(`first arrival (hours ${way} the first release, ${ensemble.clock.release})`,
          shown(ensemble.clock.hours), "0");
      } else if (select.value === "arrival_low") {
        legend("first arrival (step)", String(ensemble.steps), "0");
      } else {
        legend("share of members", "0", "1");
      }
      report.drawn += 1;
    }
    select.addEventListener("change", draw);
    if (Object.hasOwn(names, wanted.get("layer") || "")) select.value = wanted.get("layer");
    keys([[colours.source, "source"], [colours.water, "water not reached"], [colours.land, "land"]]);
    draw();
    coastTable(ensemble.coast, ensemble.clock);
    const members = document.querySelector("#facts tbody");
    for (const [name, [low, high]] of Object.entries(ensemble.members)) {
      const row = element("tr");
      row.append(element("th", { scope: "row" }, `members' ${name}`),
        element("td", {}, low === high ? shown(low) : `${shown(low)} to ${shown(high)}`));
      members.append(row);
    }
  }

  const budgetColours = { afloat: "#1b1b1b", stranded: "#8c510a", left_map: "#7f7f7f",
    evaporated: "#9ecae1", dispersed: "#3182bd" };

  function budgetSection(budget) {
    document.getElementById("budget-section").hidden = false;
    document.getElementById("budget-note").textContent =
      `${budget.amount} of ${budget.oil}, in tonnes, at each snapshot.`;
    const head = document.querySelector("#budget-table thead tr");
    head.append(element("th", { scope: "col" }, "time"));
    for (const [, text] of budget.columns) head.append(element("th", { scope: "col" }, text));
    const body = document.querySelector("#budget-table tbody");
    budget.times.forEach((time, k) => {
      const row = element("tr");
      row.append(element("th", { scope: "row" }, time));
      for (const [part] of budget.columns) row.append(element("td", { class: "number" }, shown(budget.tonnes[part][k])));
      body.append(row);
    });
    const canvas = document.getElementById("budget-chart");
    const context = canvas.getContext("2d");
    const stacked = Object.keys(budgetColours);
    const count = budget.times.length;
    const top = Math.max(1e-9, ...budget.tonnes.released.map((v) => v || 0));
    const x = (k) => (count > 1 ? (k / (count - 1)) * (canvas.width - 1) : 0);
    const y = (v) => canvas.height - (v / top) * (canvas.height - 4);
    const below = new Array(count).fill(0);
    for (const part of stacked) {
      const above = below.map((v, k) => v + (budget.tonnes[part][k] || 0));
      context.beginPath();
      for (let k = 0; k < count; k++) context.lineTo(x(k), y(above[k]));
      for (let k = count - 1; k >= 0; k--) context.lineTo(x(k), y(below[k]));
      context.closePath();
      context.fillStyle = budgetColours[part];
      context.fill();
      above.forEach((v, k) => { below[k] = v; });
    }
    const keysList = document.getElementById("budget-keys");
    for (const [part, text] of budget.columns) {
      if (!Object.hasOwn(budgetColours, part)) continue;
      const item = element("li");
      const swatch = element("span", { class: "swatch" });
      swatch.style.background = budgetColours[part];
      item.append(swatch, document.createTextNode(text));
      keysList.append(item);
    }
  }

  function coastTable(entries, clock) {
    document.getElementById("coast-section").hidden = false;
    // On forcing the median arrival is in hours after the first release and in UTC (sorted
    // by the hours); without forcing, in steps.
    const arrival = clock
      ? [["arrival_hours",
        `median arrival (h ${clock.backward ? "before" : "after"} ${clock.release})`],
        ["arrival_utc", "median arrival (UTC)"]]
      : [["arrival_median", "median arrival (step)"]];
    const sortBy = { arrival_utc: "arrival_hours" };
    const columns = [["probability", "probability"], ...arrival,
      ["lat", "latitude"], ["lon", "longitude"], ["row", "row"], ["col", "column"]];
    if (entries.some((entry) => Object.hasOwn(entry, "oil_t"))) {
      columns.splice(1, 0, ["oil_t", "expected oil stranded (t)"], ["oil_probability", "probability over threshold"]);
    }
    const head = document.querySelector("#coast-table thead tr");
    const body = document.querySelector("#coast-table tbody");
    let order = { key: "probability", descending: true };
    function fill() {
      const sorted = entries.slice().sort((a, b) => {
        const key = sortBy[order.key] || order.key;
        const x = a[key], y = b[key];
        if (x === null && y === null) return 0;
        if (x === null) return 1;
        if (y === null) return -1;
        return order.descending ? y - x : x - y;
      });
      body.replaceChildren();
      for (const entry of sorted) {
        const row = element("tr");
        for (const [key] of columns) row.append(element("td", { class: "number" }, shown(entry[key])));
        body.append(row);
      }
      for (const th of head.children) {
        th.setAttribute("aria-sort", th.dataset.key === order.key
          ? (order.descending ? "descending" : "ascending") : "none");
      }
    }
    for (const [key, text] of columns) {
      const th = element("th", { scope: "col", "data-key": key });
      const button = element("button", { type: "button", "data-key": key }, text);
      button.addEventListener("click", () => {
        order = order.key === key ? { key: key, descending: !order.descending }
          : { key: key, descending: key === "probability" };
        fill();
      });
      th.append(button);
      head.append(th);
    }
    fill();
  }

  tables();
  axes();
  if (data.kind === "run") {
    await runPage(data.run);
    if (data.run.budget) budgetSection(data.run.budget);
  }
  else await ensemblePage(data.ensemble);
  document.body.dataset.ready = "1";
})().catch((error) => {
  document.body.dataset.ready = "error";
  const message = document.createElement("p");
  message.textContent = `This report could not be drawn: ${error}`;
  document.querySelector("main").prepend(message);
  throw error;
});
