// "Sal": the slides' theme, the alert over the projector and stage, and the chords' key.
export default {
  id: "sal",
  name: "Sal",
  status: "/api/hall",
  groups: [
    {
      title: "Tema",
      fields: [
        { name: "background", label: "Bakgrund", value: "#000000" },
        { name: "text", label: "Text", value: "#ffffff" },
        { name: "accent", label: "Accent", value: "#c9a227" },
        { name: "font", label: "Typsnitt", type: "select", value: "serif", options: [["serif", "Serif"], ["sans", "Sans"], ["garamond", "Garamond"]] },
        { name: "background_image_url", label: "Bakgrundsbild (/media/…)" },
        { name: "background_dim", label: "Dämpning %", type: "number", value: 45, min: 0, max: 80 },
        { name: "margin_x", label: "Marginal sida", type: "number", value: 8, min: 0, max: 30 },
        { name: "margin_y", label: "Marginal topp", type: "number", value: 6, min: 0, max: 30 },
        { name: "text_shadow", label: "Skugga", type: "number", value: 18, min: 0, max: 40 },
        { name: "lines_per_slide", label: "Rader per slide", type: "number", value: 0, min: 0 },
        { name: "wrap_chars", label: "Radbrytning (tecken)", type: "number", value: 0, min: 0 },
      ],
      actions: [{ label: "Spara tema", route: "/api/theme", reply: "status", done: "temat sparat", body: {
        accent: "$accent", background: "$background", background_dim: "$background_dim", background_image_url: "$background_image_url",
        font: "$font", lines_per_slide: "$lines_per_slide", margin_x: "$margin_x", margin_y: "$margin_y", text: "$text",
        text_shadow: "$text_shadow", wrap_chars: "$wrap_chars" } }],
    },
    {
      title: "Alert",
      fields: [{ name: "alert", label: "Text (tomt tar bort)" }],
      actions: [{ label: "Sätt alert", route: "/api/alert", body: { text: "$alert" }, reply: "status", done: "alerten satt" }],
    },
    {
      title: "Ackord",
      actions: [
        { label: "Ackord −", route: "/api/transpose", body: { delta: -1 }, reply: "status" },
        { label: "Ackord +", route: "/api/transpose", body: { delta: 1 }, reply: "status" },
      ],
    },
  ],
};
