// "Backup": the data folder saved as a .zinxbak and restored from one.
export default {
  id: 'backup',
  name: 'Backup',
  intro:
      'Spara och återställ .zinxbak. Zintra-zip importeras under Bibliotek. Spara backup kräver alltid operatörstoken (den skrivs ut när live startar), även utan --require-token.',
  groups: [{
    title: 'Backup',
    fields: [{name: 'restore', label: 'Backup att återställa (.zinxbak)', type: 'file', accept: '.zinxbak'}],
    actions: [
      {
        label: 'Spara backup',
        method: 'GET',
        route: '/api/backup',
        download: 'sakerhetskopia.zinxbak',
        done: (r) => 'sparade ' + r.name
      },
      {
        label: 'Återställ backup',
        route: '/api/backup',
        upload: 'restore',
        confirm:
            'Återställ från den här kopian? Det ersätter sångdatabasen, biblarna och vilka biblar som visas, media, CCLI-licensen och CCLI-användningen, översättningsinställningarna och mixerns kanalnamn. Det som finns nu sparas i en säkerhetskopia.',
        done: (r) => 'backupen återställd' + (r && r.restored && r.restored.length ? ': ' + r.restored.join(', ') : '')
      },
    ],
  }],
};
