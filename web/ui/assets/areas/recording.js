// "Inspelning": starting and stopping the recording of the service.
export default {
  id: "inspelning",
  name: "Inspelning",
  status: "/api/record",
  groups: [{
    title: "Inspelning",
    actions: [
      { label: "Starta inspelning", route: "/api/record/start", reply: "status", primary: true, done: "inspelningen startad" },
      { label: "Stoppa inspelning", route: "/api/record/stop", reply: "status", done: "inspelningen stoppad" },
    ],
  }],
};
